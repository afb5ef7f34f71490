// The Java table factory bridge.
#include "TSFactory.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "KovaJVM.h"
#include "KovaPlatform.h"
#include "OmPivotTable.h"
#include "TableStream.h"

namespace {

const char* const kFactoryClass = "com/kova/tessera/factory/TSFactory";
const char* const kGetName = "get";
const char* const kGetSignature = "()Lcom/kova/tessera/factory/TSFactory;";
const char* const kCompleteName = "tableComplete";
const char* const kCompleteSignature = "(JJZ)V";

// A failure text thrown as const char*: it must outlive the exception object
// it came from, so it is kept here until the next failure on this thread.
const char* keepText(std::string text) {
    thread_local std::string kept;
    kept = std::move(text);
    return kept.c_str();
}

// The tables being handed over right now. The Java side gets a table's stream
// by the address it was given; only these addresses are served, so a wrong
// address from Java is an error, never a wild read.
std::mutex gAnnouncedMutex;
std::map<const OmPivotTable*, int>& announced() {
    static std::map<const OmPivotTable*, int> m;
    return m;
}

class Announcement {
  public:
    explicit Announcement(const OmPivotTable* t) : t_(t) {
        std::lock_guard<std::mutex> g(gAnnouncedMutex);
        ++announced()[t_];
    }
    ~Announcement() {
        std::lock_guard<std::mutex> g(gAnnouncedMutex);
        auto it = announced().find(t_);
        if (it != announced().end() && --it->second == 0) announced().erase(it);
    }
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;

  private:
    const OmPivotTable* t_;
};

bool servedTableStream(int64_t address, std::string& stream, std::string& error) {
    const auto* table = reinterpret_cast<const OmPivotTable*>(static_cast<uintptr_t>(address));
    {
        std::lock_guard<std::mutex> g(gAnnouncedMutex);
        if (announced().find(table) == announced().end()) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
            error = std::string("no table is being handed over at address ") + buf;
            return false;
        }
    }
    // The table was prepared before it was announced.
    stream.clear();
    vx::writeTableStream(stream, *table);
    return true;
}

// Runs f under the JVM lock and throws what it failed with only after the
// lock has been left: a Java exception as a copy, a standard exception as
// its text, anything else unchanged.
template <class F>
void underJvmLock(F&& f) {
    JNIException jni("", "", "");
    bool haveJni = false;
    std::string text;
    bool haveText = false;
    std::exception_ptr other;
    {
        CriticalSection::Lock lock(KovaJVM::CritSect());
        try {
            f();
        } catch (const JNIException& e) {
            jni = e;
            haveJni = true;
        } catch (const std::exception& e) {
            text = e.what();
            haveText = true;
        } catch (...) {
            other = std::current_exception();
        }
    }
    if (haveJni) throw jni;
    if (haveText) throw keepText(text);
    if (other) std::rethrow_exception(other);
}

}  // namespace

TSFactory::JTSFactory::~JTSFactory() {
    m_env = nullptr;
}

TSFactory::TSFactory() {
    KovaJVM::SetTableStreamSource(&servedTableStream);
}

TSFactory::~TSFactory() {
    release();
}

bool TSFactory::attach() {
    CriticalSection::Lock outer(KovaJVM::CritSect());
    KovaJVM* jvm = KovaJVM::GetInstance();
    if (!jvm) return false;
    if (!jvm->IsStarted()) {
        jvm->StartJVM();
        if (!jvm->IsStarted()) return false;
    }
    JNIEnv* env = nullptr;
    if (!jvm->AttachCurrentThread(&env) || !env) return false;
    {
        CriticalSection::Lock inner(KovaJVM::CritSect());
        if (!m_factory)
            m_factory = new JTSFactory(env);
        else
            m_factory->setEnv(env);
    }
    return true;
}

namespace {
// Why attach gave no accessor, as the text the bridge throws.
const char* noJvmText() {
    KovaJVM* jvm = KovaJVM::GetInstance();
    if (!jvm) return "Java table bridge: the host has no Java virtual machine";
    if (!jvm->IsStarted())
        return keepText("Java table bridge: the Java virtual machine did not start: " + jvm->getLastError());
    return "Java table bridge: cannot attach this thread to the Java virtual machine";
}
}  // namespace

void TSFactory::initialize() {
    underJvmLock([this] {
        if (!attach()) throw noJvmText();
        m_factory->setClass(kFactoryClass);
        m_factory->exceptionCheck();
        m_factory->setStaticMethod(kGetName, kGetSignature);
        m_factory->exceptionCheck();
        JNIEnv* env = m_factory->getEnv();
        jobject obj = env->CallStaticObjectMethod(m_factory->getClass(), m_factory->getMethodID());
        m_factory->setObject(obj);
        if (obj) env->DeleteLocalRef(obj);
        m_factory->exceptionCheck();
        if (!m_factory->getObject()) throw JNIException("", "TSFactory.get() returned null", "");
    });
}

void TSFactory::handOverTable(OmPivotTable* table, bool complete) {
    if (!table) throw "Java table bridge: no table to hand over";
    vx::prepareTable(*table);
    const int64_t id = table->TableId();
    Announcement announce(table);
    underJvmLock([&] {
        if (!attach()) throw noJvmText();
        m_factory->setMethod(kCompleteName, kCompleteSignature);
        m_factory->exceptionCheck();
        if (!m_factory->getObject()) throw JNIException("", "the Java table factory is not initialized", "");
        m_factory->getEnv()->CallVoidMethod(
            m_factory->getObject(), m_factory->getMethodID(), static_cast<jlong>(id),
            static_cast<jlong>(reinterpret_cast<uintptr_t>(table)), complete ? JNI_TRUE : JNI_FALSE);
        m_factory->exceptionCheck();
    });
}

void TSFactory::release() {
    CriticalSection::Lock lock(KovaJVM::CritSect());
    delete m_factory;
    m_factory = nullptr;
}
