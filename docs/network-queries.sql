-- The first three questions a researcher asks of the network's database
-- (tables made by network-ingest; docs/publishing.md). psql variables:
--   psql -v station=G4ABC -v day=2026-12-13 -v minute='2026-12-13 17:44' \
--        -v from=2026-12-01 -v to=2027-01-01 -f docs/network-queries.sql DATABASE
SET TIME ZONE 'UTC';
\pset footer off

-- 1. SNR and delay of a station over a UTC day, block by block.
\echo snr_and_delay
SELECT utc, dial_hz, (columns->>'snr_db')::double precision AS snr_db,
       (columns->>'path1_delay_ms')::double precision AS path1_delay_ms,
       (columns->>'path_count')::int AS path_count, columns->>'measurement_state' AS measurement_state
FROM blocks
WHERE station = :'station' AND utc >= :'day'::date AND utc < :'day'::date + 1
ORDER BY utc, dial_hz;

-- 2. Every station at one UTC minute: its minute summary.
\echo one_minute
SELECT station, dial_hz, blocks,
       (columns->'snr_db'->>'n')::int AS snr_db_n,
       (columns->'snr_db'->>'min')::double precision AS snr_db_min,
       (columns->'snr_db'->>'median')::double precision AS snr_db_median,
       (columns->'snr_db'->>'max')::double precision AS snr_db_max,
       (columns->'path1_delay_ms'->>'median')::double precision AS path1_delay_ms_median
FROM minutes
WHERE utc = :'minute'::timestamptz
ORDER BY station, dial_hz;

-- 3. Availability per station and band: the share of its blocks in which the
-- receiver was tracking the path (measurement_state "tracking").
\echo availability
WITH bands (band, low_hz, high_hz) AS (VALUES
    ('160m', 1800000, 2000000), ('80m', 3500000, 4000000), ('60m', 5250000, 5450000),
    ('40m', 7000000, 7300000), ('30m', 10100000, 10150000), ('20m', 14000000, 14350000),
    ('17m', 18068000, 18168000), ('15m', 21000000, 21450000), ('12m', 24890000, 24990000),
    ('10m', 28000000, 29700000))
SELECT b.station, coalesce(bands.band, CASE WHEN b.dial_hz IS NULL THEN 'unknown'
                                            ELSE round((b.dial_hz / 1e6)::numeric, 3) || ' MHz' END) AS band,
       count(*) AS blocks,
       count(*) FILTER (WHERE b.columns->>'measurement_state' = 'tracking') AS tracking,
       round(100.0 * count(*) FILTER (WHERE b.columns->>'measurement_state' = 'tracking') / count(*), 2)
           AS availability_percent
FROM blocks AS b LEFT JOIN bands ON b.dial_hz BETWEEN bands.low_hz AND bands.high_hz
WHERE b.utc >= :'from'::date AND b.utc < :'to'::date
GROUP BY 1, 2
ORDER BY 1, 2;
