// The surface's state in the host's project: what Save writes, what Load
// accepts, and how both meet streams that fail.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <string.h>
#include <string>
#include <vector>

#include "host_substitute.h"

using namespace ksonar;

namespace {

const HRESULT SeekFailure = (HRESULT)0x8003A0A0;   // the stream's own code

void Put32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back((uint8_t)(value >> (8 * i)));
}

// A state stream: class id, version, length, count, then the pairs.
std::vector<uint8_t> StateBytes(const CLSID& clsid, uint32_t version, uint32_t length, uint32_t count,
                                const std::vector<uint32_t>& pairs)
{
    std::vector<uint8_t> bytes((const uint8_t*)&clsid, (const uint8_t*)&clsid + sizeof clsid);
    Put32(bytes, version);
    Put32(bytes, length);
    Put32(bytes, count);
    for (uint32_t value : pairs)
        Put32(bytes, value);
    return bytes;
}

const std::vector<uint8_t> EmptyState = StateBytes(SurfaceClsid, 1, 8, 0, {});

class SonarState : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, RunRegsvr32(false)); }
    void SetUp() override
    {
        ASSERT_EQ(S_OK, host_.CreateSurface());
        ASSERT_EQ(S_OK, host_.Query(IID_IPersistStream, (void**)&persist_));
    }
    void TearDown() override
    {
        if (persist_)
            persist_->Release();
    }

    std::vector<uint8_t> HGlobalBytes(IStream* stream)
    {
        HGLOBAL memory = nullptr;
        EXPECT_EQ(S_OK, GetHGlobalFromStream(stream, &memory));
        STATSTG stat = {};
        stream->Stat(&stat, STATFLAG_NONAME);
        const uint8_t* data = (const uint8_t*)GlobalLock(memory);
        std::vector<uint8_t> bytes(data, data + stat.cbSize.QuadPart);
        GlobalUnlock(memory);
        return bytes;
    }

    ULONGLONG Position(IStream* stream)
    {
        LARGE_INTEGER zero = {};
        ULARGE_INTEGER position = {};
        stream->Seek(zero, STREAM_SEEK_CUR, &position);
        return position.QuadPart;
    }

    ApartmentScope apartment_;
    HostSubstitute host_;
    IPersistStream* persist_ = nullptr;
};

}  // namespace

TEST_F(SonarState, SavedIntoTheHostsProjectStreamAndLoadedBack)
{
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ASSERT_EQ(S_OK, persist_->Save(stream, TRUE));
    EXPECT_EQ(28u, Position(stream));
    EXPECT_EQ(EmptyState, HGlobalBytes(stream));

    // At byte 100 of a project's stream: the same 28 bytes, nothing else
    // touched, the stream left at their end.
    IStream* project = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &project));
    std::vector<uint8_t> before(100, 0xAB);
    ASSERT_EQ(S_OK, project->Write(before.data(), 100, nullptr));
    ASSERT_EQ(S_OK, persist_->Save(project, FALSE));
    EXPECT_EQ(128u, Position(project));
    std::vector<uint8_t> bytes = HGlobalBytes(project);
    ASSERT_EQ(128u, bytes.size());
    EXPECT_EQ(before, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    EXPECT_EQ(EmptyState, std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));

    LARGE_INTEGER at = {};
    ASSERT_EQ(S_OK, stream->Seek(at, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(S_OK, persist_->Load(stream));
    EXPECT_EQ(28u, Position(stream));
    at.QuadPart = 100;
    ASSERT_EQ(S_OK, project->Seek(at, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(S_OK, persist_->Load(project));
    EXPECT_EQ(128u, Position(project));
    stream->Release();
    project->Release();
}

TEST_F(SonarState, NeverDirtyAndTheSizeOfWhatSaveWrites)
{
    EXPECT_EQ(S_FALSE, persist_->IsDirty());
    TestStream stream;
    ASSERT_EQ(S_OK, persist_->Save(&stream, TRUE));
    EXPECT_EQ(S_FALSE, persist_->IsDirty());
    stream.SetPosition(0);
    ASSERT_EQ(S_OK, persist_->Load(&stream));
    EXPECT_EQ(S_FALSE, persist_->IsDirty());

    ULARGE_INTEGER size = {};
    EXPECT_EQ(S_OK, persist_->GetSizeMax(&size));
    EXPECT_EQ(28u, size.QuadPart);
    EXPECT_EQ(E_POINTER, persist_->GetSizeMax(nullptr));
    CLSID clsid = {};
    EXPECT_EQ(S_OK, persist_->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(SurfaceClsid, clsid));
    EXPECT_EQ(E_POINTER, persist_->GetClassID(nullptr));
    EXPECT_EQ(E_POINTER, persist_->Save(nullptr, TRUE));
    EXPECT_EQ(E_POINTER, persist_->Load(nullptr));
}

TEST_F(SonarState, LoadAcceptsPairsItDoesNotKnowAndRefusesDamagedStreams)
{
    const CLSID other = {0x61DCE115, 0x3022, 0x49DF, {0xB1, 0x82, 0x5E, 0x83, 0xF6, 0xDF, 0xD0, 0x9E}};
    std::vector<uint8_t> cutInPair = StateBytes(SurfaceClsid, 1, 24, 2, {1, 2, 3, 4});
    cutInPair.resize(40);
    std::vector<uint8_t> cutInCount = EmptyState;
    cutInCount.resize(26);
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        HRESULT result;
        ULONG bytesRead;
    };
    const Row rows[] = {
        {"the saved state", EmptyState, S_OK, 28},
        {"another class", StateBytes(other, 1, 8, 0, {}), E_UNEXPECTED, 16},
        {"version 2", StateBytes(SurfaceClsid, 2, 8, 0, {}), E_UNEXPECTED, 20},
        {"version 0", StateBytes(SurfaceClsid, 0, 8, 0, {}), E_UNEXPECTED, 20},
        {"two pairs, length 24", StateBytes(SurfaceClsid, 1, 24, 2, {1, 2, 0x10001, 7}), S_OK, 44},
        {"two pairs, length 8", StateBytes(SurfaceClsid, 1, 8, 2, {1, 2, 3, 4}), E_UNEXPECTED, 44},
        {"negative count, length 8", StateBytes(SurfaceClsid, 1, 8, 0x80000001, {1, 2}), S_OK, 28},
        {"negative count, length 16", StateBytes(SurfaceClsid, 1, 16, 0xFFFFFFFF, {}), E_UNEXPECTED, 28},
        {"ends inside a pair", cutInPair, E_UNEXPECTED, 40},
        {"ends inside the count", cutInCount, E_UNEXPECTED, 26},
        {"ends inside the class", std::vector<uint8_t>(EmptyState.begin(), EmptyState.begin() + 10),
         E_UNEXPECTED, 10},
        {"empty", {}, E_UNEXPECTED, 0},
        // A count that would need gigabytes: nothing is set aside for it, the
        // first short read ends the load.
        {"huge count, no pairs", StateBytes(SurfaceClsid, 1, 8 + 8 * 0x7FFFFFF, 0x7FFFFFFF, {}), E_UNEXPECTED, 28},
        {"huge count, one pair and a half", [] {
             std::vector<uint8_t> b = StateBytes(SurfaceClsid, 1, 8, 0x10000000, {5, 6, 7});
             return b;
         }(), E_UNEXPECTED, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TestStream stream;
        stream.Bytes() = row.bytes;
        EXPECT_EQ(row.result, persist_->Load(&stream));
        EXPECT_EQ(row.bytesRead, stream.BytesRead());
        if (row.result == S_OK)
            EXPECT_EQ(row.bytesRead, stream.Position()) << "left at the end of the data";
    }
    // A stream after the data: the load stops at the end of its own bytes.
    TestStream longer;
    longer.Bytes() = EmptyState;
    longer.Bytes().resize(64, 0xEE);
    EXPECT_EQ(S_OK, persist_->Load(&longer));
    EXPECT_EQ(28u, longer.Position());
}

TEST_F(SonarState, AFailingPositionRequestPassesOnTheStreamsOwnCode)
{
    // Load asks for the position twice: before the length and at the end.
    for (int seek = 1; seek <= 2; ++seek) {
        SCOPED_TRACE("load, seek " + std::to_string(seek));
        TestStream stream;
        stream.Bytes() = EmptyState;
        stream.FailSeek(seek, SeekFailure);
        EXPECT_EQ(SeekFailure, persist_->Load(&stream));
        EXPECT_EQ(seek, stream.Seeks());
    }
    // Save asks for the position, then for the end, moves back, asks again
    // and moves forward: five seeks, any of which can fail.
    for (int seek = 1; seek <= 5; ++seek) {
        SCOPED_TRACE("save, seek " + std::to_string(seek));
        TestStream stream;
        stream.FailSeek(seek, SeekFailure);
        EXPECT_EQ(SeekFailure, persist_->Save(&stream, TRUE));
        EXPECT_EQ(seek, stream.Seeks());
    }
    TestStream whole;
    EXPECT_EQ(S_OK, persist_->Save(&whole, TRUE));
    EXPECT_EQ(5, whole.Seeks());
    EXPECT_EQ(EmptyState, whole.Bytes());
    EXPECT_EQ(28u, whole.Position());
}

TEST_F(SonarState, AShortWriteEndsTheSaveAndLeavesWhatWasWritten)
{
    for (ULONG limit : {0u, 10u, 16u, 19u, 20u, 24u, 27u}) {
        SCOPED_TRACE("writes stop after " + std::to_string(limit) + " bytes");
        TestStream stream;
        stream.LimitWrites(limit);
        EXPECT_EQ(E_UNEXPECTED, persist_->Save(&stream, TRUE));
        ASSERT_EQ(limit, stream.Bytes().size());
        // The bytes that made it are those of the whole save (the length
        // field still zero, it comes last).
        std::vector<uint8_t> expected(EmptyState.begin(), EmptyState.begin() + limit);
        if (limit > 20)
            for (ULONG i = 20; i < limit && i < 24; ++i)
                expected[i] = 0;
        EXPECT_EQ(expected, stream.Bytes());
    }
    // The length field's own write, last of all, is short: the zero in its
    // place is partly overwritten and the stream stays where the write ended.
    TestStream stream;
    stream.LimitWrites(28 + 2);
    EXPECT_EQ(E_UNEXPECTED, persist_->Save(&stream, TRUE));
    std::vector<uint8_t> expected = EmptyState;
    expected[22] = expected[23] = 0;
    EXPECT_EQ(expected, stream.Bytes());
    EXPECT_EQ(22u, stream.Position());
}
