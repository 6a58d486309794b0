// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware's event clock: heartbeats, levels, readings and debug reports, driven by hand
// and by the internal thread.
#include "tests/simulator/SimTestSupport.h"

#include <QtTest>

#include <algorithm>

namespace {

// Counts reports by their command byte. Debug reports (0xEF) need this, as EventsIn passes over
// everything but 0xE0.
std::size_t CountCommand(const std::vector<Bytes>& reports, std::uint8_t command)
{
    return static_cast<std::size_t>(
        std::count_if(reports.begin(), reports.end(),
                      [command](const Bytes& r) { return CommandOf(r) == command; }));
}

// Events carry bare 16-bit words, and a 0x35 level is read as two's complement: 0xFFCE is -50
// tenths, not 65486.
int Signed(std::uint16_t value)
{
    return static_cast<std::int16_t>(value);
}

} // namespace

// Apart from the thread test, time moves only when a test calls Tick, which sends what fell due
// before it returns. The capture must be attached before the first Tick whose reports are to be
// counted, and Take empties it, so each check sees only what came since the last one.
class TestSimClock : public QObject
{
    Q_OBJECT

private slots:
    void streamsOnTheirIntervals();
    void levelLooksLikeMusic();
    void levelFlagFollowsThreshold_data();
    void levelFlagFollowsThreshold();
    void levelFollowsCorrectionAndFilter();
    void roomLevelSetsTheReadoutsRange_data();
    void roomLevelSetsTheReadoutsRange();
    void readingsCarryTheMicFlag_data();
    void readingsCarryTheMicFlag();
    void eventsPackedByReportLength_data();
    void eventsPackedByReportLength();
    void sendOnDemand();
    void internalThreadRunsAndStops();
};

void TestSimClock::streamsOnTheirIntervals()
{
    CSimFirmware firmware; // the default clock: heartbeat 500 ms, level 100 ms, 1 s readings
    CSimCapture capture;
    capture.Attach(firmware);
    firmware.Tick(499);
    // Level steps fall at 100, 200, 300 and 400 ms, and each sends a pair, 0x34 and 0x35: 4 x 2 =
    // 8 events. A heartbeat or reading sent too early would raise the count.
    QVERIFY(EventsIn(capture.Take()).size() == 8); // four level steps, no heartbeat yet
    firmware.Tick(501);
    const std::vector<Bytes> reports = capture.Take();
    const std::vector<sim_event_t> events = EventsIn(reports);
    // 499 + 501 ms: the clock adds up exactly what Tick was given, so the step at 500 ms falls in
    // the second call. That leaves six level steps for it, 500 to 1000.
    QCOMPARE(firmware.NowMs(), std::uint64_t(1000));
    QCOMPARE(ValuesOf(events, 0x01).size(), std::size_t(2)); // at 500 and 1000
    QCOMPARE(ValuesOf(events, 0x34).size(), std::size_t(6));
    QCOMPARE(ValuesOf(events, 0x35).size(), std::size_t(6));
    // The readings have a 1 s interval, so each of their four codes has come due once, at 1000 ms.
    for (std::uint8_t code : {0x42, 0x43, 0xEB, 0xEC}) {
        QCOMPARE(ValuesOf(events, code).size(), std::size_t(1));
    }
    QCOMPARE(CountCommand(reports, 0xEF), std::size_t(1));
    for (const Bytes& r : reports) {
        QCOMPARE(r.size(), std::size_t(65));
    }
    // Many seconds in one step send every heartbeat that fell due.
    firmware.Tick(9000);
    // From 1000 to 10000 ms there are 9000 / 500 = 18 heartbeats; a clock that sent one per Tick
    // would give 1.
    QCOMPARE(ValuesOf(EventsIn(capture.Take()), 0x01).size(), std::size_t(18));
}

// Twenty seconds at one level every 100 ms give 200 levels. The range is taken from the signed
// 0x35 values, the movement from the 0x34 values.
void TestSimClock::levelLooksLikeMusic()
{
    CSimFirmware firmware;
    CSimCapture capture;
    capture.Attach(firmware);
    firmware.Tick(20000);
    const std::vector<sim_event_t> events = EventsIn(capture.Take());
    const std::vector<std::uint16_t> vu = ValuesOf(events, 0x35);
    const std::vector<std::uint16_t> spl = ValuesOf(events, 0x34);
    QCOMPARE(vu.size(), std::size_t(200));
    // Both start outside the range checked below, so the first level replaces them.
    int low = 10000, high = -10000;
    for (std::uint16_t v : vu) {
        low = std::min(low, Signed(v));
        high = std::max(high, Signed(v));
    }
    // A room with music: between 30 and 140 dB, and moving by more than a few dB.
    QVERIFY2(low >= 300 && high <= 1400, qPrintable(QString("%1 .. %2").arg(low).arg(high)));
    // Tenths of a dB: the loudest and the quietest level must lie more than 8 dB apart.
    QVERIFY2(high - low > 80, qPrintable(QString("%1 .. %2").arg(low).arg(high)));
    int changes = 0;
    for (std::size_t i = 1; i < spl.size(); ++i) {
        // The top bit of a 0x34 value is the threshold flag. It is masked off so that a flag
        // switching while the level stands still does not count as a change.
        changes += (spl[i] & 0x7FFF) != (spl[i - 1] & 0x7FFF);
    }
    QVERIFY(changes > 100);
}

// Thresholds are in tenths of a dB. 860 equals the default room level, so the swell carries the
// level to both sides of it.
void TestSimClock::levelFlagFollowsThreshold_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("flagged"); // -1: all, 0: none, 1: some
    QTest::newRow("threshold 0 dB flags every level") << 0 << -1;
    QTest::newRow("threshold 200 dB flags none") << 2000 << 0;
    QTest::newRow("threshold 86 dB flags the loud passages") << 860 << 1;
}

void TestSimClock::levelFlagFollowsThreshold()
{
    QFETCH(int, threshold);
    QFETCH(int, flagged);
    CSimFirmware firmware;
    // Parameter 3 is the threshold. It is set before the clock moves, so that every level captured
    // is judged against it.
    QVERIFY(firmware.SetParameterValue(3, static_cast<std::uint16_t>(threshold)));
    CSimCapture capture;
    capture.Attach(firmware);
    firmware.Tick(32000);
    int count = 0;
    const std::vector<std::uint16_t> spl = ValuesOf(EventsIn(capture.Take()), 0x34);
    for (std::uint16_t v : spl) {
        const bool flag = (v & 0x8000) != 0;
        // The comparison is strict: with a threshold of 860 a level of 861 carries the flag and
        // one of exactly 860 does not.
        QCOMPARE(flag, int(v & 0x7FFF) > threshold);
        count += flag;
    }
    if (flagged < 0) {
        QCOMPARE(count, int(spl.size()));
    } else if (flagged == 0) {
        QCOMPARE(count, 0);
    } else {
        // 32 s cover a whole swell, so both loud and quiet passages must occur; all or none
        // flagged would mean that the threshold had no effect.
        QVERIFY(count > 0 && count < int(spl.size()));
    }
}

// Each mean comes from a fresh firmware, so the three runs cover the same 5 s of the room and can
// be compared level by level.
void TestSimClock::levelFollowsCorrectionAndFilter()
{
    // The same seed gives the same room; only the display's settings differ.
    auto meanVu = [](std::uint16_t correction, std::uint16_t filter) {
        CSimFirmware firmware;
        firmware.SetParameterValue(2, correction);
        firmware.SetParameterValue(1, filter);
        CSimCapture capture;
        capture.Attach(firmware);
        firmware.Tick(5000);
        const std::vector<std::uint16_t> vu = ValuesOf(EventsIn(capture.Take()), 0x35);
        long sum = 0;
        for (std::uint16_t v : vu) {
            sum += Signed(v);
        }
        // Returns the mean in tenths, cut to a whole number. Without a level it returns 0 instead
        // of dividing by zero.
        return vu.empty() ? 0L : sum / static_cast<long>(vu.size());
    };
    const long minus = meanVu(static_cast<std::uint16_t>(-50), 1);
    const long plus = meanVu(50, 1);
    // Corrections of -5 and +5 dB must lie 100 tenths apart. The 2 tenths of tolerance take up the
    // rounding of the levels and of the two means.
    QVERIFY2(std::abs(plus - minus - 100) <= 2, qPrintable(QString::number(plus - minus)));
    QVERIFY(meanVu(50, 2) > plus); // C weighting reads the bass too
}

// All three columns are tenths of a dB; 499 is the highest level still below 50 dB.
void TestSimClock::roomLevelSetsTheReadoutsRange_data()
{
    QTest::addColumn<int>("roomLevel");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    QTest::newRow("the default room stays above 50 dB") << 860 << 500 << 1400;
    QTest::newRow("a quiet room stays below 50 dB") << 350 << 300 << 499;
}

// Over a whole swell period, every level the readout gets stays in the room's range.
void TestSimClock::roomLevelSetsTheReadoutsRange()
{
    QFETCH(int, roomLevel);
    QFETCH(int, lowest);
    QFETCH(int, highest);
    sim_display_config_t config;
    config.roomLevelTenths = static_cast<std::uint16_t>(roomLevel);
    CSimFirmware firmware(config);
    CSimCapture capture;
    capture.Attach(firmware);
    firmware.Tick(32000);
    const std::vector<std::uint16_t> spl = ValuesOf(EventsIn(capture.Take()), 0x34);
    // Also guards the next step: on failure the test returns here, so the iterators below always
    // point at a real level.
    QCOMPARE(spl.size(), std::size_t(320));
    // Compared without the flag bit, which would otherwise rank any flagged level above every
    // unflagged one.
    const auto [low, high] = std::minmax_element(
        spl.begin(), spl.end(), [](auto a, auto b) { return (a & 0x7FFF) < (b & 0x7FFF); });
    const QString range = QString("%1 .. %2").arg(*low & 0x7FFF).arg(*high & 0x7FFF);
    QVERIFY2(int(*low & 0x7FFF) >= lowest && int(*high & 0x7FFF) <= highest, qPrintable(range));
}

void TestSimClock::readingsCarryTheMicFlag_data()
{
    QTest::addColumn<bool>("recognised");
    QTest::newRow("Lumora microphone") << true;
    QTest::newRow("unknown microphone") << false;
}

void TestSimClock::readingsCarryTheMicFlag()
{
    QFETCH(bool, recognised);
    sim_display_config_t config = QuietConfig();
    config.micIntervalMs = 1000;
    config.micRecognised = recognised;
    CSimFirmware firmware(config);
    CSimCapture capture;
    capture.Attach(firmware);
    firmware.Tick(3000);
    const std::vector<sim_event_t> events = EventsIn(capture.Take());
    // With the other streams off, 3 s hold three rounds of readings with four events each: 12.
    QCOMPARE(events.size(), std::size_t(12));
    for (std::uint16_t v : ValuesOf(events, 0x43)) {
        QCOMPARE((v & 0x8000) != 0, recognised);
        // The value sits in the low ten bits, apart from the flag in the top bit. This reading is
        // constant, while the 0x42 one may wander by 3 around 612.
        QCOMPARE(v & 0x3FF, 5);
    }
    for (std::uint16_t v : ValuesOf(events, 0x42)) {
        QCOMPARE((v & 0x8000) != 0, recognised);
        QVERIFY(std::abs((v & 0x3FF) - 612) <= 3);
    }
}

// The length includes the report ID, and four bytes go to the header. 65 leaves 61 bytes, room for
// 20 entries of 3; 11 leaves 7, room for two and a byte over; 6 leaves 2, too few for one entry.
void TestSimClock::eventsPackedByReportLength_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("events");
    QTest::addColumn<QList<int>>("lengths"); // data length of each event report
    QTest::newRow("64-byte reports: 20 entries each") << 65 << 30 << QList<int>{60, 30};
    QTest::newRow("8-byte reports: one entry each") << 9 << 3 << QList<int>{3, 3, 3};
    QTest::newRow("room for two entries and a leftover byte") << 11 << 3 << QList<int>{6, 3};
    QTest::newRow("no room for an entry: nothing sent") << 6 << 3 << QList<int>{};
}

void TestSimClock::eventsPackedByReportLength()
{
    QFETCH(int, inputLength);
    QFETCH(int, events);
    QFETCH(QList<int>, lengths);
    CSimFirmware firmware(QuietConfig(static_cast<std::uint16_t>(inputLength)));
    CSimCapture capture;
    capture.Attach(firmware);
    std::vector<sim_event_t> list;
    for (int i = 0; i < events; ++i) {
        // Every value is different, so a lost, doubled or swapped entry shows up in the check of
        // the order.
        list.push_back({0x34, static_cast<std::uint16_t>(0x100 + i)});
    }
    firmware.SendEvents(list);
    const std::vector<Bytes> reports = capture.Take();
    QList<int> got;
    for (const Bytes& r : reports) {
        // Reports are filled up to the full length; only the length byte tells how much of one is
        // data.
        QCOMPARE(r.size(), std::size_t(inputLength));
        QCOMPARE(int(CommandOf(r)), 0xE0);
        got << int(LengthOf(r));
    }
    QCOMPARE(got, lengths);
    const std::vector<sim_event_t> sent = EventsIn(reports);
    QCOMPARE(sent.size(), lengths.isEmpty() ? std::size_t(0) : std::size_t(events));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QCOMPARE(int(sent[i].value), 0x100 + int(i)); // in order
    }
}

void TestSimClock::sendOnDemand()
{
    CSimFirmware firmware(QuietConfig(24));
    CSimCapture capture;
    capture.Attach(firmware);
    firmware.SendEvent(0x36, 0x0102);
    firmware.SendReply(0x05, 1, {0xAA, 0x00});
    firmware.SendDebugReport({1, 2, 3});
    firmware.SendInputReport({0, 0xE0, 0, 200}); // raw: as given, any length
    const std::vector<Bytes> r = capture.Take();
    QCOMPARE(r.size(), std::size_t(4));
    // The value goes out low byte first: 0x0102 becomes 0x02, 0x01.
    QCOMPARE(DataOf(r[0]), Bytes({0x36, 0x02, 0x01}));
    QCOMPARE(r[1].size(), std::size_t(24));
    QCOMPARE(Bytes(r[1].begin(), r[1].begin() + 6), Bytes({0, 0x05, 1, 2, 0xAA, 0x00}));
    QCOMPARE(Bytes(r[2].begin(), r[2].begin() + 7), Bytes({0, 0xEF, 0, 3, 1, 2, 3}));
    // Neither filled up to 24 bytes nor corrected, although its length byte claims 200 bytes of
    // data that are not there.
    QCOMPARE(r[3], Bytes({0, 0xE0, 0, 200}));
    QCOMPARE(firmware.SentCount(), std::size_t(4));
}

void TestSimClock::internalThreadRunsAndStops()
{
    sim_display_config_t config;
    config.heartbeatIntervalMs = 50;
    CSimFirmware firmware(config);
    CSimCapture capture;
    capture.Attach(firmware);
    firmware.Start();
    QVERIFY(firmware.IsRunning());
    // Requests are answered while the clock sends from its own thread.
    for (int i = 0; i < 50; ++i) {
        firmware.HandleOutputReport(Request(0x05, 3));
    }
    // Polls the firmware's own log instead of the capture: Take would remove reports that the
    // count after Stop still needs.
    QTRY_VERIFY(ValuesOf(EventsIn(firmware.SentReports()), 0x01).size() >= 3);
    firmware.Stop();
    QVERIFY(!firmware.IsRunning());
    const std::size_t sent = firmware.SentCount();
    // Compared only once the thread has stopped, when no report can slip in between reading the
    // two counts.
    QCOMPARE(capture.Count(), sent);
    std::size_t replies = 0;
    for (const Bytes& r : capture.Take()) {
        replies += CommandOf(r) == 0x05;
    }
    QCOMPARE(replies, std::size_t(50));
    // Stopped means stopped: the clock no longer moves by itself.
    const std::uint64_t now = firmware.NowMs();
    // Three clock steps are long enough for a thread still running to have moved the clock.
    QTest::qSleep(3 * CSimFirmware::CLOCK_STEP_MS);
    QCOMPARE(firmware.NowMs(), now);
    QCOMPARE(firmware.SentCount(), sent);
    firmware.Start(); // and starts again
    QTRY_VERIFY(firmware.NowMs() > now);
}

QTEST_GUILESS_MAIN(TestSimClock)
#include "tst_simclock.moc"
