// JNI wrapper library: the accessor and the Java-to-C++ exception transfer.
#include "JNIAccessor.h"

#include <string>

#include "ChartString.h"

namespace kovajni {

// Copies the Java string's UTF-16 code units into a u16string and converts them to UTF-8; a null
// environment or string gives "". For a two-character string n is 2, so two jchar units are copied
// before conversion.
std::string toUTF8(JNIEnv* env, jstring s) {
    if (!env || !s) return std::string();
    const jsize n = env->GetStringLength(s);
    std::u16string text(static_cast<std::size_t>(n), u'\0');
    // Skipped when the string is empty, since there is nothing to copy.
    if (n > 0) env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(&text[0]));
    return kovatext::utf16ToUtf8(text);
}

namespace {

// Calls a no-argument method that returns a string; empty (and no pending
// exception left behind) when anything goes wrong.
std::string callStringMethod(JNIEnv* env, jobject obj, const char* name) {
    std::string out;
    jclass cls = env->GetObjectClass(obj);
    jmethodID m = cls ? env->GetMethodID(cls, name, "()Ljava/lang/String;") : nullptr;
    if (m) {
        jstring s = static_cast<jstring>(env->CallObjectMethod(obj, m));
        // With an exception pending the returned reference is not read.
        if (!env->ExceptionCheck()) out = toUTF8(env, s);
        if (s) env->DeleteLocalRef(s);
    }
    // Cleared unconditionally, so a NoSuchMethodError from GetMethodID or an exception thrown by
    // the method leaves nothing pending for the caller, and the result stays "".
    env->ExceptionClear();
    if (cls) env->DeleteLocalRef(cls);
    return out;
}

// "Class: message" and one "\tat frame" line per stack frame.
std::string stackText(JNIEnv* env, jthrowable t, const std::string& headline) {
    std::string out = headline;
    jclass cls = env->GetObjectClass(t);
    jmethodID m = cls ? env->GetMethodID(cls, "getStackTrace", "()[Ljava/lang/StackTraceElement;") : nullptr;
    jobjectArray frames = m ? static_cast<jobjectArray>(env->CallObjectMethod(t, m)) : nullptr;
    // A failed getStackTrace is cleared and the text falls back to the headline alone.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        frames = nullptr;
    }
    if (frames) {
        const jsize n = env->GetArrayLength(frames);
        for (jsize i = 0; i < n; ++i) {
            // Each frame's local reference is deleted inside the loop, so a deep stack does not
            // pile up local references.
            jobject f = env->GetObjectArrayElement(frames, i);
            if (!f) continue;
            out += "\n\tat " + callStringMethod(env, f, "toString");
            env->DeleteLocalRef(f);
        }
        env->DeleteLocalRef(frames);
    }
    if (cls) env->DeleteLocalRef(cls);
    return out;
}

}  // namespace

// Returns false and leaves out untouched when nothing is pending; otherwise fills out, clears the
// exception and returns true.
bool takePendingException(JNIEnv* env, JNIException& out) {
    if (!env || !env->ExceptionCheck()) return false;
    jthrowable t = env->ExceptionOccurred();
    // Cleared before the lookups below, because they are JNI calls that must not run while an
    // exception is pending.
    env->ExceptionClear();
    if (!t) {
        out = JNIException("", "a Java exception was pending", "");
        return true;
    }
    std::string className;
    jclass cls = env->GetObjectClass(t);
    if (cls) {
        // The class is itself a java.lang.Class object, so getName yields a name such as
        // "java.lang.IllegalStateException".
        className = callStringMethod(env, cls, "getName");
        env->DeleteLocalRef(cls);
    }
    std::string message = callStringMethod(env, t, "getMessage");
    // A null or empty message gives the class name alone; otherwise e.g.
    // "java.lang.IllegalStateException: boom".
    std::string headline = message.empty() ? className : className + ": " + message;
    out = JNIException(className, message, stackText(env, t, headline));
    env->DeleteLocalRef(t);
    return true;
}

}  // namespace kovajni

JNIAccessor::JNIAccessor(JNIEnv* env) : m_env(env) {
    // The JavaVM is kept so the destructor can obtain an environment for whichever thread runs it.
    if (env) env->GetJavaVM(&vm_);
}

JNIAccessor::~JNIAccessor() {
    if (!class_ && !object_) return;
    // Global references may be deleted from any attached thread; the stored
    // environment may belong to another thread (or have been cleared).
    JNIEnv* env = nullptr;
    bool attachedHere = false;
    if (vm_) {
        // Only a detached thread is attached here; an attached thread uses the environment GetEnv
        // returned.
        if (vm_->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_EDETACHED) {
            attachedHere = vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK;
            if (!attachedHere) env = nullptr;
        }
    }
    if (env) {
        if (object_) env->DeleteGlobalRef(object_);
        if (class_) env->DeleteGlobalRef(class_);
    }
    // Detaches only a thread this destructor attached itself.
    if (attachedHere) vm_->DetachCurrentThread();
}

void JNIAccessor::setEnv(JNIEnv* env) {
    m_env = env;
    // An already known JavaVM is kept; only the environment changes.
    if (env && !vm_) env->GetJavaVM(&vm_);
}

jclass JNIAccessor::setClass(const char* name) {
    if (!m_env) throw JNIException("", "no JNI environment", "");
    jclass local = m_env->FindClass(name);
    // On failure the previously held class and method stay in place.
    if (!local) return nullptr;  // NoClassDefFoundError is pending
    jclass global = static_cast<jclass>(m_env->NewGlobalRef(local));
    m_env->DeleteLocalRef(local);
    if (class_) m_env->DeleteGlobalRef(class_);
    class_ = global;
    // Cleared because a method ID belongs to the class it was looked up in.
    method_ = nullptr;
    return class_;
}

jmethodID JNIAccessor::setStaticMethod(const char* name, const char* signature) {
    if (!m_env) throw JNIException("", "no JNI environment", "");
    // setClass must have succeeded first.
    if (!class_) throw JNIException("", std::string("no class for static method ") + name, "");
    method_ = m_env->GetStaticMethodID(class_, name, signature);
    return method_;
}

jmethodID JNIAccessor::setMethod(const char* name, const char* signature) {
    if (!m_env) throw JNIException("", "no JNI environment", "");
    if (!class_) throw JNIException("", std::string("no class for method ") + name, "");
    method_ = m_env->GetMethodID(class_, name, signature);
    return method_;
}

void JNIAccessor::setObject(jobject obj) {
    if (!m_env) throw JNIException("", "no JNI environment", "");
    // The new global reference is made before the old one is deleted, so passing the object
    // already held keeps it valid; null just drops the held object.
    jobject global = obj ? m_env->NewGlobalRef(obj) : nullptr;
    if (object_) m_env->DeleteGlobalRef(object_);
    object_ = global;
}

void JNIAccessor::exceptionCheck() {
    JNIException e("", "", "");
    // Turns a pending Java exception into a thrown JNIException, clearing it on the Java side.
    if (kovajni::takePendingException(m_env, e)) throw e;
}
