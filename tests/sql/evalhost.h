// A host for evaluator and catalogue tests: the test thread's message queue,
// a host window whose answer to 0x1020 the test sets, and an open
// application database that knows the window. Loads the built-in catalogue.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "platform/msgqueue.h"
#include "sql/kzfunction.h"
#include "tests/common/tempdir.h"

// Answers one host function call; returns the reply.
using HostAnswer = std::function<platform::MsgResult(const char* name, KZFUNCTIONCALL& call)>;

class EvalHost {
public:
    EvalHost() {
        KZFUNCTION::LoadLibrary();
        window_ = platform::CreateWindow([this](platform::WindowId, std::uint32_t msg, platform::MsgParam mp1,
                                                platform::MsgParam mp2) -> platform::MsgResult {
            if (msg != KZMSG_HOST_FUNCTION || !answer) return 0;
            ++calls;
            auto* call = reinterpret_cast<KZFUNCTIONCALL*>(mp2);
            KZHOSTCALLSCOPE scope(call);
            return answer(reinterpret_cast<const char*>(mp1), *call);
        });
        const std::string path = dir_ / "eval";
        KZDATABASE maker;
        EXPECT_EQ(maker.Create(path.c_str(), "EVAL", ""), 0) << LastErrorMsg();
        EXPECT_EQ(db.Open(path.c_str(), queue_.id(), window_), 0) << LastErrorMsg();
    }
    ~EvalHost() {
        db.Close();
        platform::DestroyWindow(window_);
    }
    platform::WindowId Window() const { return window_; }

    KZDATABASE db;
    HostAnswer answer;
    int calls = 0;

private:
    testutil::TempDir dir_;
    platform::MessageQueue queue_;
    platform::WindowId window_ = 0;
};
