// The tracer's switches and what they let through.
#include "utility/Tracer.h"

#include <gtest/gtest.h>

using DravoPlatform::Utility::CTracer;

namespace {

// Restores the tracer's defaults after each test.
class TracerSwitches : public ::testing::Test {
protected:
    void TearDown() override
    {
        CTracer::m_bDebugWnd = CTracer::m_bFileOut = CTracer::m_bProcessShare = false;
        CTracer::m_nTraceFlags = 0;
    }
};

} // namespace

TEST_F(TracerSwitches, EverythingIsOffByDefault)
{
    EXPECT_FALSE(CTracer::m_bDebugWnd);
    EXPECT_FALSE(CTracer::m_bFileOut);
    EXPECT_FALSE(CTracer::m_bProcessShare);
    EXPECT_EQ(CTracer::m_nTraceFlags, 0u);
    EXPECT_STREQ(CTracer::m_szFilePath, "");
    EXPECT_EQ(CTracer::m_pShareFree, nullptr);
    EXPECT_EQ(CTracer::m_pShareWritten, nullptr);
    EXPECT_EQ(CTracer::m_pShareTaken, nullptr);
    EXPECT_EQ(CTracer::m_pShareBuffer, nullptr);
    EXPECT_FALSE(CTracer::IsEnabled());
    EXPECT_FALSE(CTracer::IsErrorEnabled());
}

TEST_F(TracerSwitches, ErrorTracingNeedsBitZeroAndASink)
{
    struct Row {
        bool debugWnd, fileOut, processShare;
        DWORD flags;
        bool enabled, errorEnabled;
    };
    const Row rows[] = {
        {false, false, false, 1, false, false},
        {true, false, false, 0, true, false},
        {true, false, false, 1, true, true},
        {false, true, false, 1, true, true},
        {false, false, true, 1, true, true},
        {false, true, false, 2, true, false},
        {false, true, false, 3, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.debugWnd << row.fileOut << row.processShare
                                        << " flags " << row.flags);
        CTracer::m_bDebugWnd = row.debugWnd;
        CTracer::m_bFileOut = row.fileOut;
        CTracer::m_bProcessShare = row.processShare;
        CTracer::m_nTraceFlags = row.flags;
        EXPECT_EQ(CTracer::IsEnabled(), row.enabled);
        EXPECT_EQ(CTracer::IsErrorEnabled(), row.errorEnabled);
    }
}
