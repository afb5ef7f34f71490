// Compression and the worker pool at procedure end: the streams are standard
// zlib streams, and the messages, the recording and the channel file are the
// same bytes whether the tables are compressed on workers or on the caller's
// thread.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KovaServices.h"
#include "KovaZlib.h"
#include "OmOutput.h"
#include "OmPivotTable.h"
#include "Recording.h"
#include "common/CommandRun.h"
#include "common/WorkerPool.h"
#include "document/FactoryData.h"

namespace {

// Inflates with zlib's uncompress into a buffer of exactly the expected size. Output longer than
// size, or a stream zlib rejects, gives the marker string and fails the comparison; shorter output
// is cut to what came out.
std::string inflate(const std::string& z, std::size_t size) {
    std::string out(size, '\0');
    uLongf n = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(z.data()),
                   z.size()) != Z_OK)
        return "(does not inflate)";
    out.resize(n);
    return out;
}

// The generator is seeded with 5 on each call, so equal arguments give equal text. random gives
// arbitrary bytes that barely compress; otherwise repeated cell tags with numbers below 1000,
// which compress well. The final resize cuts to exactly n, possibly mid-tag.
std::string sampleText(std::size_t n, bool random) {
    std::mt19937 rng(5);
    std::string s;
    s.reserve(n);
    while (s.size() < n) {
        if (random)
            s.push_back(static_cast<char>(rng()));
        else
            s += "<cell v=\"" + std::to_string(rng() % 1000) + "\"/>";
    }
    s.resize(n);
    return s;
}

TEST(Compression, StreamsAreStandardZlibThatInflateBack) {
    const std::vector<std::string> inputs = {"", "a", sampleText(100000, false), sampleText(300000, true)};
    for (int level : {-1, 0, 1, 6, 9}) {
        for (const std::string& in : inputs) {
            std::string z;
            ASSERT_TRUE(zlib1211kova1::compressString(in, z, level)) << level;
            // Leaves room for the two-byte header read next and the four-byte Adler-32 trailer.
            ASSERT_GE(z.size(), 6u);
            // A zlib header: deflate with a 32K window, check bits right.
            EXPECT_EQ(static_cast<unsigned char>(z[0]) & 0x0F, 8);
            EXPECT_EQ((static_cast<unsigned char>(z[0]) * 256 + static_cast<unsigned char>(z[1])) % 31, 0);
            EXPECT_EQ(inflate(z, in.size()), in) << "level " << level << ", " << in.size() << " bytes";
            std::string back;
            EXPECT_TRUE(zlib1211kova1::decompressString(z, back));
            EXPECT_EQ(back.size(), in.size());
        }
    }
    // Text compresses; the level is honoured (stored at 0).
    std::string text = sampleText(100000, false), z0, z6;
    zlib1211kova1::compressString(text, z0, 0);
    zlib1211kova1::compressString(text, z6, 6);
    // Stored blocks add header and trailer bytes, so level 0 comes out larger than its input;
    // level 6 must shrink the text below a third.
    EXPECT_GT(z0.size(), text.size());
    EXPECT_LT(z6.size() * 3, text.size());
}

TEST(Compression, RefusesBadLevelsAndTooLittleRoom) {
    std::string out = "kept";
    EXPECT_FALSE(zlib1211kova1::compressString("text", out, 10));
    EXPECT_FALSE(zlib1211kova1::compressString("text", out, -2));
    EXPECT_EQ(out, "kept");
    std::string in = sampleText(5000, true);
    std::string room(100, '\0');
    // compressInto returns 0 when the 100-byte room cannot hold 5000 compressed random bytes. With
    // compressedBound bytes of room it returns the stream length, and those first n bytes must
    // inflate back.
    EXPECT_EQ(zlib1211kova1::compressInto(in.data(), in.size(), &room[0], room.size(), 6), 0u);
    room.assign(zlib1211kova1::compressedBound(in.size()), '\0');
    std::size_t n = zlib1211kova1::compressInto(in.data(), in.size(), &room[0], room.size(), 6);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(inflate(room.substr(0, n), in.size()), in);
}

// Each test leaves the pool at the machine's size.
class Pool : public ::testing::Test {
  protected:
    void TearDown() override { vx::setWorkerThreads(-1); }
};

// With no workers the Job constructor itself runs the function on this thread, so its effects are
// visible right after construction and wait has nothing left to do.
TEST_F(Pool, OffRunsEveryJobAtOnceOnTheCallersThread) {
    vx::setWorkerThreads(0);
    EXPECT_EQ(vx::workerThreads(), 0);
    std::thread::id ran;
    bool done = false;
    vx::Job job([&] {
        ran = std::this_thread::get_id();
        done = true;
    });
    EXPECT_TRUE(done);  // before any wait
    EXPECT_EQ(ran, std::this_thread::get_id());
    job.wait();
}

// Job i sums 0..i*100, checked against the closed form n(n+1)/2; for i = 2, n = 200 and the sum is
// 20100. Each job writes only its own slot of sums.
TEST_F(Pool, JobsRunAndTheirErrorsReachTheWaiter) {
    vx::setWorkerThreads(3);
    EXPECT_EQ(vx::workerThreads(), 3);
    std::vector<long> sums(200, 0);
    std::vector<vx::Job> jobs;
    for (std::size_t i = 0; i < sums.size(); ++i)
        jobs.emplace_back([&sums, i] {
            long s = 0;
            for (long k = 0; k <= static_cast<long>(i) * 100; ++k) s += k;
            sums[i] = s;
        });
    for (vx::Job& j : jobs) j.wait();
    for (std::size_t i = 0; i < sums.size(); ++i) {
        long n = static_cast<long>(i) * 100;
        EXPECT_EQ(sums[i], n * (n + 1) / 2);
    }
    vx::Job failing([] { throw std::runtime_error("no room"); });
    // The exception thrown inside the job is rethrown by the first wait only.
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_NO_THROW(failing.wait());  // once
    // A job dropped unwaited is still run to its end before it goes.
    std::atomic<int> ran{0};
    {
        vx::Job dropped([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1);
    // Resizing while idle, and off again.
    vx::setWorkerThreads(1);
    vx::Job one([&] { ++ran; });
    one.wait();
    EXPECT_EQ(ran.load(), 2);
}

// ------------------------------------------------------------ delivery

std::unique_ptr<OmPivotTable> table(int rows, int columns, unsigned seed) {
    // The seed both names the table and seeds its values, so the same seed gives the same table.
    // Dimension 0 holds the row categories and dimension 1 the columns. Every cell with (r + c) %
    // 7 == 3 is text, as at r = 1, c = 2, and the rest are numbers from 0 to 1000.
    std::mt19937 rng(seed);
    auto t = std::make_unique<OmPivotTable>(OmStringCell("Table " + std::to_string(seed)), nullptr);
    const int sizes[2] = {rows, columns};
    for (int d = 0; d < 2; ++d) {
        OmDimension& dim = t->AddDimension(OmStringCell(d ? "Columns" : "Rows"));
        for (int i = 0; i < sizes[d]; ++i)
            dim.AddNewChild(nullptr, OmStringCell("C" + std::to_string(i)), i, 0);
    }
    t->Rows() = {0};
    t->Columns() = {1};
    std::uniform_real_distribution<double> value(0, 1000);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            if ((r + c) % 7 == 3)
                t->Cell({r, c}, OmStringCell("text " + std::to_string(rng() % 50)));
            else
                t->Cell({r, c}, OmNumber(value(rng), OmFormatSpec(5, 10, 3)));
        }
    return t;
}

class Delivery : public ::testing::Test {
  protected:
    void SetUp() override {
        // With the clock, time zone and platform fixed, each run of deliver starts from the same
        // time and state, so recordings can be compared byte for byte.
        kovahost::pinClock(1709622489.25);
        kovahost::setTimeZone("UTC");
        kovahost::resetPlatform();
        // Sizes out of order (tables leave smallest first), some large enough
        // that their texts take several messages.
        const int shapes[][2] = {{40, 300}, {3, 4},   {200, 150}, {1, 1},
                                 {25, 25},  {60, 10}, {120, 90},  {2, 2}};
        unsigned seed = 1;
        for (const auto& s : shapes) tables_.push_back(table(s[0], s[1], seed++));
    }
    void TearDown() override {
        vx::setWorkerThreads(-1);
        kovahost::unpinClock();
        kovahost::resetPlatform();
    }
    // Two procedures on a recording factory; the recording.
    std::string deliver(int workers) {
        // Sets the pool size and resets the platform before the factory is built, so calls differ
        // only in the worker count.
        vx::setWorkerThreads(workers);
        kovahost::resetPlatform();
        viewerFactory f(true);
        for (int p = 0; p < 2; ++p) {
            OmProcedure proc(p ? "SECOND" : "FIRST", OmStringCell("Procedure"));
            f.addProcedure(proc);
            // Tables at even indices go to FIRST and odd ones to SECOND; EndProcedure closes each
            // procedure before the next starts.
            for (std::size_t i = p; i < tables_.size(); i += 2) f.addPivotTable(*tables_[i]);
            f.EndProcedure();
        }
        return f.GetData();
    }
    std::vector<std::unique_ptr<OmPivotTable>> tables_;
};

TEST_F(Delivery, SameBytesWithTheWorkersOnAndOff) {
    const std::string alone = deliver(0);
    // The run without workers is the reference; decodeRecording splits it into payloads with their
    // type, ids, chunk count and inflated data.
    vxml::Recording r = vxml::decodeRecording(alone);
    // Every table's data stream and text went out, each text after its data,
    // and some payload took more than one message.
    std::vector<uint64_t> dataIds, itemIds;
    std::size_t chunked = 0;
    for (const vxml::Payload& p : r.payloads) {
        if (p.chunks > 1) ++chunked;
        // Type 69 payloads carry table data and type 70 the texts; the two id1 lists must match in
        // order, one entry per table.
        if (p.type == 69) dataIds.push_back(p.id1);
        if (p.type == 70) {
            itemIds.push_back(p.id1);
            ASSERT_TRUE(p.inflated);
            EXPECT_NE(p.data.find("tableData"), std::string::npos);
        }
    }
    EXPECT_EQ(dataIds.size(), tables_.size());
    EXPECT_EQ(itemIds, dataIds);
    EXPECT_GT(chunked, 0u);
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        const std::string pooled = deliver(workers);
        // The size check gives a readable failure, and comparing with == inside EXPECT_TRUE keeps
        // gtest from printing both recordings when they differ.
        EXPECT_EQ(pooled.size(), alone.size());
        EXPECT_TRUE(pooled == alone);
    }
}

// The vxml command: a pinned scenario gives the same recording and channel
// file with --worker-threads 0 and with workers.
TEST(DeliveryCommand, SameRecordingAndChannelFile) {
    vxtest::TempDir dir("vxdelivery");
    std::string demo = vxtest::readFile(VX_SOURCE_DIR "/examples/demo.json");
    // The scenario must contain the quoted key "capture"; replacing those nine characters with
    // "shared" writes a second scenario into the scratch folder.
    ASSERT_NE(demo.find("\"capture\""), std::string::npos);
    std::string shared = demo;
    shared.replace(shared.find("\"capture\""), 9, "\"shared\"");
    const std::string sharedFile = dir.write("shared.json", shared);
    std::string outputs[2][2];
    // i = 0 runs with no workers and i = 1 with two; outputs[i][0] is the recording and
    // outputs[i][1] the channel file.
    for (int i = 0; i < 2; ++i) {
        const std::string n = i ? "2" : "0";
        const std::string rec = dir.file("rec" + n), chan = dir.file("chan" + n);
        const std::string vxml = std::string(VX_BINARY_DIR) + "/bin/vxml";
        // Runs from the examples folder so the relative demo.json resolves; 2>&1 puts any error
        // text into a.out for the failure message.
        auto a =
            vxtest::runCommand("cd " VX_SOURCE_DIR "/examples && " + vxml + " run demo.json --log /dev/null" +
                               " --worker-threads " + n + " --recording " + rec + " 2>&1");
        ASSERT_EQ(a.status, 0) << a.out;
        auto b =
            vxtest::runCommand("cd " VX_SOURCE_DIR "/examples && " + vxml + " run " + sharedFile +
                               " --log /dev/null --worker-threads " + n + " --channel " + chan + " 2>&1");
        ASSERT_EQ(b.status, 0) << b.out;
        outputs[i][0] = vxtest::readFile(rec);
        outputs[i][1] = vxtest::readFile(chan);
        // Both files must exceed 1000 bytes, so two empty or truncated outputs cannot pass as
        // equal.
        ASSERT_GT(outputs[i][0].size(), 1000u);
        ASSERT_GT(outputs[i][1].size(), 1000u);
    }
    EXPECT_TRUE(outputs[0][0] == outputs[1][0]) << "recordings differ";
    EXPECT_TRUE(outputs[0][1] == outputs[1][1]) << "channel files differ";
    auto bad =
        vxtest::runCommand(std::string(VX_BINARY_DIR) + "/bin/vxml run x.json --worker-threads many 2>&1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("--worker-threads"), std::string::npos) << bad.out;
}

}  // namespace
