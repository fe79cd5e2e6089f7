// A DB2 driver whose bridge module cannot be loaded or bound fails every
// operation that needs the bridge with a clear error, and nothing crashes.
#include <gtest/gtest.h>

#include <string>

#include "access/kzdbdb2.h"
#include "access/kzlog.h"
#include "base/kzerror.h"

namespace {

// Every bridge operation answers 205 naming the module.
void ExpectRefused(KZDBDB2& d) {
    EXPECT_EQ(d.Connect("DSN=QEDBM;DB=SAMPLE;"), 205);
    EXPECT_NE(std::string(LastErrorMsg()).find("VLMDB2"), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(d.Open("SELECT 1 FROM t", 0), 205);
    EXPECT_EQ(d.BeginTrans(), 205);
    EXPECT_EQ(d.CommitWork(), 205);
    long flag = 0;
    EXPECT_EQ(d.InTrans(&flag), 205);
    KZLOG list;
    EXPECT_EQ(d.ListDatabases(list), 205);
    EXPECT_FALSE(list.IsOpen());
    EXPECT_EQ(d.FetchNext(), 100);
    EXPECT_EQ(d.Disconnect(), 0);
    char* out = nullptr;
    EXPECT_EQ(d.ConvertDataToSqlConstant("x", 1, &out), 0);  // needs no bridge
}

TEST(Db2BridgeMissing, EveryOperationFailsClearly) {
    // A module that is not there: tried again by the next driver.
    KZDBDB2::SetBridgeModulePath("/nonexistent/libvlmdb2.so");
    {
        KZDBDB2 d(nullptr);
        EXPECT_EQ(KZDBDB2::BridgeBound(), 0);
        ExpectRefused(d);
    }
    // A module without the entry points: binding is not tried again, even
    // when the right module is offered afterwards.
    KZDBDB2::SetBridgeModulePath("libm.so.6");
    {
        KZDBDB2 d(nullptr);
        ExpectRefused(d);
    }
    KZDBDB2::SetBridgeModulePath("");
    KZDBDB2 d(nullptr);
    EXPECT_EQ(KZDBDB2::BridgeBound(), 0);
    ExpectRefused(d);
}

}  // namespace
