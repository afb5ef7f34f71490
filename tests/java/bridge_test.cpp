// The Java table bridge over the real JVM. One JVM per process, created on
// first use and never destroyed, so every test works whether it runs alone
// or after the others in the same process.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExAccessor.h"
#include "JsonObjects.h"
#include "KovaJVM.h"
#include "KovaPlatform.h"
#include "OmPivotTable.h"
#include "TSFactory.h"
#include "document/FactoryData.h"
#include "viewerFactory.h"

// The JVM handles SIGSEGV itself (implicit null checks, safepoints); the
// address sanitizer must leave that signal to it. Only this program starts a JVM.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:detect_leaks=0";
}
// When leak checking is switched on anyway (the sanitizer test run does): the
// JVM's thread-local storage confuses the checker's scan of dynamic TLS, and
// the JVM, never destroyed, keeps its own allocations to the end. Our code's
// leaks are still reported.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjvm.so\nleak:libjava.so\nleak:libjimage.so\nleak:libzip.so\nleak:libnio.so\nleak:libnet."
           "so\n";
}

namespace {

using nlohmann::json;

std::unique_ptr<OmPivotTable> table(const json& j) {
    return vxml::tableFromJson(j, "$");
}

// Two small tables: 3 cells in a 2x2 table with a flagged layer of three
// categories; one cell in a 1x1 table with a non-ASCII label.
std::unique_ptr<OmPivotTable> firstTable() {
    return table(json::parse(R"({
      "label": "First table", "tableId": 11,
      "dimensions": [
        {"label": "Layer", "flag": 1, "categories": [{"label": "L1"}, {"label": "L2"}, {"label": "L3"}]},
        {"label": "Rows", "categories": [{"label": "r1"}, {"label": "r2"}]},
        {"label": "Cols", "categories": [{"label": "c1"}, {"label": "c2"}]}],
      "layers": [0], "rows": [1], "columns": [2],
      "cells": [
        {"at": [0, 0, 0], "cell": {"kind": "number", "value": 1.5, "format": {"type": 5, "width": 8, "decimals": 1}}},
        {"at": [1, 1, 0], "cell": "x"},
        {"at": [2, 1, 1], "cell": {"kind": "composite", "template": "^1 of ^2", "args": ["a", "b"]}}]})"));
}
std::unique_ptr<OmPivotTable> secondTable() {
    return table(json::parse(R"({
      "label": "Größe", "tableId": 12,
      "dimensions": [{"label": "D", "categories": [{"label": "only"}]}],
      "rows": [0], "cells": [{"at": [0], "cell": "y"}]})"));
}

// Calls into the Java factory class from the test, under the JVM lock.
class JavaSide {
  public:
    JavaSide() {
        KovaJVM* jvm = KovaJVM::GetInstance();
        if (!jvm->IsStarted()) jvm->StartJVM();
        if (!jvm->AttachCurrentThread(&env_))
            throw std::runtime_error("cannot attach: " + jvm->getLastError());
        acc_.reset(new JNIAccessor(env_));
        acc_->setClass("com/kova/tessera/factory/TSFactory");
        acc_->exceptionCheck();
    }
    std::vector<std::string> completedTables() {
        CriticalSection::Lock lock(KovaJVM::CritSect());
        acc_->setStaticMethod("completedTables", "()[Ljava/lang/String;");
        acc_->exceptionCheck();
        auto arr =
            static_cast<jobjectArray>(env_->CallStaticObjectMethod(acc_->getClass(), acc_->getMethodID()));
        acc_->exceptionCheck();
        std::vector<std::string> out;
        for (jsize i = 0; i < env_->GetArrayLength(arr); ++i) {
            auto s = static_cast<jstring>(env_->GetObjectArrayElement(arr, i));
            out.push_back(kovajni::toUTF8(env_, s));
            env_->DeleteLocalRef(s);
        }
        env_->DeleteLocalRef(arr);
        return out;
    }
    void clearCompleted() {
        CriticalSection::Lock lock(KovaJVM::CritSect());
        acc_->setStaticMethod("clearCompleted", "()V");
        env_->CallStaticVoidMethod(acc_->getClass(), acc_->getMethodID());
        acc_->exceptionCheck();
    }
    void failNext(const char* message) {
        CriticalSection::Lock lock(KovaJVM::CritSect());
        acc_->setStaticMethod("failNext", "(Ljava/lang/String;)V");
        jstring s = env_->NewStringUTF(message);
        env_->CallStaticVoidMethod(acc_->getClass(), acc_->getMethodID(), s);
        env_->DeleteLocalRef(s);
        acc_->exceptionCheck();
    }
    // Calls the host's native TSFactory.tableStream(address) directly.
    void askStream(int64_t address) {
        CriticalSection::Lock lock(KovaJVM::CritSect());
        acc_->setStaticMethod("tableStream", "(J)[B");
        acc_->exceptionCheck();
        jobject r =
            env_->CallStaticObjectMethod(acc_->getClass(), acc_->getMethodID(), static_cast<jlong>(address));
        if (r) env_->DeleteLocalRef(r);
        acc_->exceptionCheck();
    }
    JNIEnv* env() const { return env_; }

  private:
    JNIEnv* env_ = nullptr;
    std::unique_ptr<JNIAccessor> acc_;
};

// Whether another thread can take the JVM lock right now (the lock is
// re-entrant, so the test's own thread would always get it).
bool lockFreeElsewhere() {
    std::atomic<bool> free{false};
    std::thread t([&] {
        if (KovaJVM::CritSect().try_lock()) {
            free = true;
            KovaJVM::CritSect().unlock();
        }
    });
    t.join();
    return free;
}

class JavaBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        kovahost::setJvmAvailable(true);
        java_.reset(new JavaSide);
        java_->clearCompleted();
    }
    void TearDown() override { kovahost::setJvmAvailable(true); }
    std::unique_ptr<JavaSide> java_;
};

TEST_F(JavaBridge, TwoTablesRoundTripThroughJava) {
    auto t1 = firstTable();
    auto t2 = secondTable();
    TSFactory bridge;
    EXPECT_EQ(bridge.accessor(), nullptr);
    bridge.initialize();
    ASSERT_NE(bridge.accessor(), nullptr);
    EXPECT_NE(bridge.accessor()->getObject(), nullptr);
    bridge.handOverTable(t1.get(), false);
    bridge.handOverTable(t2.get(), true);
    // Java read each stream to its end: id, label, cell count, flag.
    EXPECT_EQ(java_->completedTables(),
              (std::vector<std::string>{"11\t3\tfalse\tFirst table", "12\t1\ttrue\tGröße"}));
    // The table was prepared before it was announced: the flagged layer of
    // three categories puts the layer location at 2.
    EXPECT_EQ(t1->getLayerLoc(), 2);
    bridge.release();
    EXPECT_EQ(bridge.accessor(), nullptr);
    bridge.release();  // a second release does nothing
    EXPECT_TRUE(lockFreeElsewhere());
}

TEST_F(JavaBridge, SecondAttachOnAnotherThreadOnlyRefreshesTheEnvironment) {
    auto t1 = firstTable();
    auto t2 = secondTable();
    TSFactory bridge;
    bridge.initialize();
    bridge.handOverTable(t1.get(), false);
    TSFactory::JTSFactory* accessor = bridge.accessor();
    ASSERT_EQ(accessor->getEnv(), java_->env());

    JNIEnv* otherEnv = nullptr;
    JNIEnv* seen = nullptr;
    std::thread other([&] {
        KovaJVM::GetInstance()->AttachCurrentThread(&otherEnv);
        bridge.handOverTable(t2.get(), false);
        seen = bridge.accessor()->getEnv();
        KovaJVM::GetInstance()->DetachCurrentThread();
    });
    other.join();
    EXPECT_EQ(bridge.accessor(), accessor);
    ASSERT_NE(otherEnv, nullptr);
    EXPECT_NE(otherEnv, java_->env());
    EXPECT_EQ(seen, otherEnv);
    // Back on this thread the environment is this thread's again, and the
    // global references made on the first thread still work.
    bridge.handOverTable(t1.get(), true);
    EXPECT_EQ(bridge.accessor()->getEnv(), java_->env());
    EXPECT_EQ(java_->completedTables().size(), 3u);
}

TEST_F(JavaBridge, JavaExceptionSurfacesAsJNIExceptionAfterTheLockIsLeft) {
    auto t1 = firstTable();
    TSFactory bridge;
    bridge.initialize();
    java_->failNext("refused by test");
    try {
        bridge.handOverTable(t1.get(), false);
        FAIL() << "no exception";
    } catch (const JNIException& e) {
        EXPECT_EQ(e.getClassName(), "java.lang.IllegalStateException");
        EXPECT_EQ(e.getMessage(), "refused by test");
        EXPECT_NE(e.getStackTrace().find("TSFactory.tableComplete"), std::string::npos) << e.getStackTrace();
        EXPECT_TRUE(lockFreeElsewhere());
    }
    // Nothing pending is left behind: the bridge goes on working.
    bridge.handOverTable(t1.get(), false);
    EXPECT_EQ(java_->completedTables(), (std::vector<std::string>{"11\t3\tfalse\tFirst table"}));
}

TEST_F(JavaBridge, MisuseIsReportedNotCrashed) {
    auto t1 = firstTable();
    {
        // Handing over without initialize: there is no factory object to call.
        TSFactory bridge;
        EXPECT_THROW(bridge.handOverTable(t1.get(), false), JNIException);
        EXPECT_TRUE(lockFreeElsewhere());
        EXPECT_THROW(bridge.handOverTable(nullptr, false), const char*);
    }
    // Java may ask only for the stream of a table being handed over.
    try {
        java_->askStream(reinterpret_cast<int64_t>(t1.get()));
        FAIL() << "no exception";
    } catch (const JNIException& e) {
        EXPECT_EQ(e.getClassName(), "java.lang.IllegalArgumentException");
        EXPECT_NE(e.getMessage().find("no table is being handed over"), std::string::npos) << e.getMessage();
    }
}

TEST_F(JavaBridge, WithoutAJvmTheBridgeFailsClearly) {
    kovahost::setJvmAvailable(false);
    auto t1 = firstTable();
    TSFactory bridge;
    for (int step = 0; step < 2; ++step) {
        try {
            if (step == 0)
                bridge.initialize();
            else
                bridge.handOverTable(t1.get(), false);
            FAIL() << "no exception at step " << step;
        } catch (const char* text) {
            EXPECT_STREQ(text, "Java table bridge: the host has no Java virtual machine");
        }
    }
    EXPECT_EQ(bridge.accessor(), nullptr);
    EXPECT_TRUE(lockFreeElsewhere());
}

// The export driver hands every fast table over with the flag false; a Java
// failure leaves Export as a JNIException.
class RecordingExporter : public ExAccessor {
  public:
    bool CreateOutputDocument(const std::string&, const std::string&) override { return true; }
    bool ExportOutput(const std::string&) override { return true; }
    bool WriteOutputDocumentFile(const std::string&, bool, bool) override {
        ++writes;
        return true;
    }
    static int writes;
};
int RecordingExporter::writes = 0;

TEST_F(JavaBridge, ExportHandsEveryFastTableToJava) {
    kovahost::setExAccessorMaker([]() -> ExAccessor* { return new RecordingExporter; });
    auto t1 = firstTable();
    auto t2 = secondTable();
    viewerFactory factory(true);
    factory.data().fastTables = {t1.get(), t2.get()};
    RecordingExporter::writes = 0;
    factory.Export();
    EXPECT_EQ(RecordingExporter::writes, 1);
    EXPECT_EQ(java_->completedTables(),
              (std::vector<std::string>{"11\t3\tfalse\tFirst table", "12\t1\tfalse\tGröße"}));

    java_->failNext("second export refused");
    EXPECT_THROW(factory.Export(), JNIException);
    EXPECT_EQ(RecordingExporter::writes, 1);  // the request step was not reached
    EXPECT_TRUE(lockFreeElsewhere());
    kovahost::setExAccessorMaker(nullptr);
}

}  // namespace
