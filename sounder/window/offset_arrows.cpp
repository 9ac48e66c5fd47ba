/*
 * A fixed-size control of two stacked arrow buttons at its left edge; their clicks, and the up and
 * down keys while it has the focus, go through Step to the onStep callback.
 */
#include "sounder/window/offset_arrows.h"

#include <QKeyEvent>
#include <QToolButton>

OffsetArrows::OffsetArrows(QWidget* parent, int width, int height) : QWidget(parent)
{
    setFixedSize(width, height);
    setFocusPolicy(Qt::TabFocus);
    // Integer halves: a height of 25 gives the up arrow 12 px and the down arrow 13.
    const int upperHeight = height / 2;
    upArrow = new QToolButton(this);
    upArrow->setArrowType(Qt::UpArrow);
    upArrow->setGeometry(0, 0, ARROW_WIDTH, upperHeight);
    // The arrows take no focus, so the keys reach this widget, which Tab can focus.
    upArrow->setFocusPolicy(Qt::NoFocus);
    downArrow = new QToolButton(this);
    downArrow->setArrowType(Qt::DownArrow);
    downArrow->setGeometry(0, upperHeight, ARROW_WIDTH, height - upperHeight);
    downArrow->setFocusPolicy(Qt::NoFocus);
    QObject::connect(upArrow, &QToolButton::clicked, this, [this] { Step(+1); });
    QObject::connect(downArrow, &QToolButton::clicked, this, [this] { Step(-1); });
}

void OffsetArrows::Step(int iDelta)
{
    if (onStep) {
        onStep(iDelta);
    }
}

void OffsetArrows::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up) {
        Step(+1);
    } else if (event->key() == Qt::Key_Down) {
        Step(-1);
    } else {
        QWidget::keyPressEvent(event);
    }
}
