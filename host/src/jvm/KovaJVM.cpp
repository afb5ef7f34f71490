// JVM wrapper library: loads libjvm at run time, creates the JVM once and
// registers the native method of the Java table factory.
#include "KovaJVM.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "ChartBase.h"
#include "ChartString.h"
#include "JNIAccessor.h"
#include "KovaPlatform.h"
#include "PathFactory.h"

namespace {

std::atomic<bool> gJvmAvailable{true};
std::atomic<KovaJVM::TableStreamSource> gTableSource{nullptr};

const char* const kFactoryClass = "com/kova/tessera/factory/TSFactory";

using CreateJavaVMFn = jint (*)(JavaVM**, void**, void*);
using GetCreatedJavaVMsFn = jint (*)(JavaVM**, jsize, jsize*);

// Throws a Java exception of the given class with a UTF-8 message (built as
// a Java string, so any text survives).
void throwJava(JNIEnv* env, const char* className, const std::string& message) {
    jclass cls = env->FindClass(className);
    if (!cls) return;  // NoClassDefFoundError is pending instead
    jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    std::u16string text = kovatext::utf8ToUtf16(message);
    jstring s = env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
    jobject ex = (init && s) ? env->NewObject(cls, init, s) : nullptr;
    if (ex) env->Throw(static_cast<jthrowable>(ex));
    if (ex) env->DeleteLocalRef(ex);
    if (s) env->DeleteLocalRef(s);
    env->DeleteLocalRef(cls);
}

// TSFactory.tableStream(long): the table stream of the host table at the
// address, from the library's source. No C++ exception may cross into Java.
jbyteArray JNICALL nativeTableStream(JNIEnv* env, jclass, jlong address) {
    try {
        KovaJVM::TableStreamSource source = gTableSource.load();
        if (!source) {
            throwJava(env, "java/lang/IllegalStateException", "the host serves no table streams");
            return nullptr;
        }
        std::string stream, error;
        if (!source(static_cast<int64_t>(address), stream, error)) {
            throwJava(env, "java/lang/IllegalArgumentException", error);
            return nullptr;
        }
        if (stream.size() > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
            throwJava(env, "java/lang/IllegalStateException", "table stream too large for a Java array");
            return nullptr;
        }
        const jsize n = static_cast<jsize>(stream.size());
        jbyteArray out = env->NewByteArray(n);
        if (!out) return nullptr;  // OutOfMemoryError is pending
        env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(stream.data()));
        return out;
    } catch (const std::exception& e) {
        throwJava(env, "java/lang/RuntimeException", std::string("host table stream: ") + e.what());
    } catch (...) {
        throwJava(env, "java/lang/RuntimeException", "host table stream: unknown failure");
    }
    return nullptr;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The JDK or JRE home that holds the `java` found on PATH (bin/java's parent,
// with the alternatives links resolved), or "".
std::string javaHomeFromPath() {
    const char* path = std::getenv("PATH");
    if (!path) return std::string();
    std::string dirs = path;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        const std::string java = dir + "/java";
        if (::access(java.c_str(), X_OK) != 0) continue;
        const std::string real = realPath(java);
        const std::string suffix = "/bin/java";
        if (real.size() > suffix.size() &&
            real.compare(real.size() - suffix.size(), suffix.size(), suffix) == 0)
            return real.substr(0, real.size() - suffix.size());
    }
    return std::string();
}

// The Java homes to try, in order: $JAVA_HOME; the one whose `java` is on
// PATH; the system default (/usr/lib/jvm/default-java); every other home
// under /usr/lib/jvm. Found at run time, so a library built on one machine
// runs with whatever JDK or JRE (17 or later) the running machine has.
std::vector<std::string> jdkCandidates() {
    std::vector<std::string> out;
    const char* home = std::getenv("JAVA_HOME");
    if (home && *home) out.push_back(home);
    const std::string onPath = javaHomeFromPath();
    if (!onPath.empty()) out.push_back(onPath);
    out.push_back("/usr/lib/jvm/default-java");
    if (DIR* d = ::opendir("/usr/lib/jvm")) {
        std::vector<std::string> homes;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') homes.push_back(std::string("/usr/lib/jvm/") + e->d_name);
        ::closedir(d);
        std::sort(homes.begin(), homes.end());
        out.insert(out.end(), homes.begin(), homes.end());
    }
    // The same home reached twice (links) is tried once.
    std::vector<std::string> unique, seen;
    for (const std::string& h : out) {
        const std::string real = realPath(h);
        if (real.empty() && h != out.front()) continue;  // missing home: only $JAVA_HOME is reported
        const std::string key = real.empty() ? h : real;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        unique.push_back(h);
    }
    return unique;
}

// The Java table factory's jar in the installation's resource folder.
std::string factoryClassPath() {
    return kovahost::resourceDir() + "java/vxtables.jar";
}

}  // namespace

KovaJVM* KovaJVM::GetInstance() {
    if (!gJvmAvailable.load()) return nullptr;
    static KovaJVM instance;
    return &instance;
}

std::recursive_mutex& KovaJVM::CritSect() {
    return CriticalSection::Lock::mutex();
}

void KovaJVM::SetTableStreamSource(TableStreamSource source) {
    gTableSource.store(source);
}

bool KovaJVM::IsStarted() const {
    CriticalSection::Lock lock(CritSect());
    return vm_ != nullptr;
}

JavaVM* KovaJVM::getJavaVM() const {
    CriticalSection::Lock lock(CritSect());
    return vm_;
}

std::string KovaJVM::getLastError() const {
    CriticalSection::Lock lock(CritSect());
    return lastError_;
}

bool KovaJVM::StartJVM() {
    CriticalSection::Lock lock(CritSect());
    if (vm_) return true;
    lastError_.clear();

    void* lib = nullptr;
    std::string tried;
    for (const std::string& home : jdkCandidates()) {
        const std::string path = home + "/lib/server/libjvm.so";
        if (!fileExists(path)) {
            tried += (tried.empty() ? "" : "; ") + path + ": no such file";
            continue;
        }
        lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
        const char* why = ::dlerror();
        tried += (tried.empty() ? "" : "; ") + path + ": " + (why ? why : "cannot load");
    }
    if (!lib) {
        lastError_ = "cannot load the JVM (" +
                     (tried.empty() ? std::string("no Java home found: set JAVA_HOME") : tried) + ")";
        ChartBase::printDebugInfo("KovaJVM: " + lastError_);
        return false;
    }
    auto create = reinterpret_cast<CreateJavaVMFn>(::dlsym(lib, "JNI_CreateJavaVM"));
    auto created = reinterpret_cast<GetCreatedJavaVMsFn>(::dlsym(lib, "JNI_GetCreatedJavaVMs"));
    if (!create || !created) {
        lastError_ = "libjvm lacks JNI_CreateJavaVM";
        ChartBase::printDebugInfo("KovaJVM: " + lastError_);
        return false;
    }

    JNIEnv* env = nullptr;
    JavaVM* vm = nullptr;
    jsize count = 0;
    // Another part of the process may have created the one JVM already.
    if (created(&vm, 1, &count) == JNI_OK && count > 0 && vm) {
        if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
            lastError_ = "cannot attach to the running JVM";
            return false;
        }
    } else {
        std::string classPath = std::string("-Djava.class.path=") + factoryClassPath();
        // -Xrs: the JVM leaves the host's signals (SIGINT, SIGTERM, SIGQUIT) alone.
        // The rest keeps a JVM that only reads table streams small and quick to start.
        std::vector<std::string> texts = {
            classPath, "-Xrs", "-Xmx256m", "-XX:+UseSerialGC", "-XX:-UsePerfData", "-XX:TieredStopAtLevel=1"};
        std::vector<JavaVMOption> options(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            options[i].optionString = const_cast<char*>(texts[i].c_str());
            options[i].extraInfo = nullptr;
        }
        JavaVMInitArgs args;
        args.version = JNI_VERSION_1_8;
        args.nOptions = static_cast<jint>(options.size());
        args.options = options.data();
        args.ignoreUnrecognized = JNI_FALSE;
        const jint rc = create(&vm, reinterpret_cast<void**>(&env), &args);
        if (rc != JNI_OK || !vm || !env) {
            lastError_ = "JNI_CreateJavaVM failed with code " + std::to_string(rc);
            ChartBase::printDebugInfo("KovaJVM: " + lastError_);
            return false;
        }
    }
    vm_ = vm;

    // The factory's native method; without the jar the JVM still runs, and
    // the bridge fails with the class loader's own error.
    jclass cls = env->FindClass(kFactoryClass);
    if (cls) {
        JNINativeMethod method{const_cast<char*>("tableStream"), const_cast<char*>("(J)[B"),
                               reinterpret_cast<void*>(&nativeTableStream)};
        if (env->RegisterNatives(cls, &method, 1) != JNI_OK)
            lastError_ = "cannot register TSFactory.tableStream";
        env->DeleteLocalRef(cls);
    } else {
        lastError_ = std::string("class ") + kFactoryClass + " not found on " + factoryClassPath();
    }
    JNIException pending("", "", "");
    if (kovajni::takePendingException(env, pending)) lastError_ += " (" + pending.describe() + ")";
    if (!lastError_.empty()) ChartBase::printDebugInfo("KovaJVM: " + lastError_);
    return true;
}

bool KovaJVM::AttachCurrentThread(JNIEnv** env) {
    CriticalSection::Lock lock(CritSect());
    if (!vm_ || !env) return false;
    *env = nullptr;
    return vm_->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr) == JNI_OK && *env;
}

bool KovaJVM::DetachCurrentThread() {
    CriticalSection::Lock lock(CritSect());
    if (!vm_) return false;
    return vm_->DetachCurrentThread() == JNI_OK;
}

namespace kovahost {
void setJvmAvailable(bool available) {
    gJvmAvailable.store(available);
}
bool jvmAvailable() {
    return gJvmAvailable.load();
}
}  // namespace kovahost
