#pragma once

#include <functional>

#include <QWidget>

class QToolButton;

// The clock-offset arrows: an up arrow that reports +1 and a down arrow that
// reports -1, one step per click; the up and down keys do the same while the
// control has the focus. The arrows sit at the control's left edge; the
// offset label beside them may cover the rest of the control.
class OffsetArrows : public QWidget {
public:
    OffsetArrows(QWidget* parent, int width, int height);

    std::function<void(int iDelta)> onStep;  // called with +1 or -1
    QToolButton* upArrow = nullptr;
    QToolButton* downArrow = nullptr;

    static constexpr int ARROW_WIDTH = 20;  // [px], the part the offset label leaves free

protected:
    void keyPressEvent(class QKeyEvent* event) override;

private:
    void Step(int iDelta);
};
