// JVM wrapper library: the process's Java virtual machine.
//
// The JVM is loaded at run time (dlopen of lib/server/libjvm.so): from
// $JAVA_HOME when it is set, else the Java home of the `java` on PATH, else
// /usr/lib/jvm/default-java or another home under /usr/lib/jvm. The class path
// is the Java table factory's jar in the resource folder
// (kovahost::resourceDir() + "java/vxtables.jar"). Only one JVM can be created
// per process and it is never destroyed; every use of it is guarded by CritSect().
#pragma once

#include <jni.h>

#include <cstdint>
#include <mutex>
#include <string>

class KovaJVM {
  public:
    // The process's wrapper; null when the host has no JVM (kovahost::setJvmAvailable(false)).
    static KovaJVM* GetInstance();

    bool IsStarted() const;
    // Loads libjvm and creates the JVM (or adopts one that already runs in
    // the process) with the table factory's jar on the class path, and
    // registers the host's native methods. True when the JVM runs; the reason
    // for a failure is in getLastError().
    bool StartJVM();
    // Attaches the calling thread (a no-op when it is attached) and delivers its environment.
    bool AttachCurrentThread(JNIEnv** env);
    // Detaches the calling thread (for threads that end; the library never does this).
    bool DetachCurrentThread();
    JavaVM* getJavaVM() const;
    std::string getLastError() const;

    // The process-wide re-entrant section that guards every use of the JVM;
    // used with CriticalSection::Lock.
    static std::recursive_mutex& CritSect();

    // Where the Java table factory's native method `tableStream(long)` gets the
    // table stream of a host table from: the library installs it. The source
    // returns false with a reason for an address it does not serve.
    using TableStreamSource = bool (*)(int64_t address, std::string& stream, std::string& error);
    static void SetTableStreamSource(TableStreamSource source);

  private:
    KovaJVM() = default;
    JavaVM* vm_ = nullptr;
    std::string lastError_;
};

namespace kovahost {
// Whether the host has a JVM at all (default true).
void setJvmAvailable(bool available);
bool jvmAvailable();
}  // namespace kovahost
