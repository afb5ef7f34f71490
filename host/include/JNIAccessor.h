// JNI wrapper library: access to one Java class, one method and one object
// through the JNI environment of the thread that uses it.
#pragma once

#include <jni.h>

#include "JNIException.h"

// Class and object are kept as global references, so the accessor may be
// used from any thread once setEnv has given it that thread's environment.
// The accessor is not synchronized; callers hold the JVM's lock around it.
class JNIAccessor {
  public:
    explicit JNIAccessor(JNIEnv* env);
    // Releases the global references (on the calling thread, which it
    // attaches to the JVM for the purpose when it is not attached).
    virtual ~JNIAccessor();
    JNIAccessor(const JNIAccessor&) = delete;
    JNIAccessor& operator=(const JNIAccessor&) = delete;

    // Finds the class (slash-separated name) and keeps it; returns it, or
    // null with a Java exception pending when there is no such class.
    jclass setClass(const char* name);
    // Look up a method of the stored class and keep its identifier; null with
    // a Java exception pending when there is none. Throws JNIException when no
    // class is stored.
    jmethodID setStaticMethod(const char* name, const char* signature);
    jmethodID setMethod(const char* name, const char* signature);

    jclass getClass() const { return class_; }
    jmethodID getMethodID() const { return method_; }
    jobject getObject() const { return object_; }
    // Keeps a global reference to obj (null clears it); obj itself is left to the caller.
    void setObject(jobject obj);

    // Throws JNIException (and clears the Java exception) when one is pending.
    void exceptionCheck();

    JNIEnv* getEnv() const { return m_env; }
    void setEnv(JNIEnv* env);

  protected:
    JNIEnv* m_env;

  private:
    JavaVM* vm_ = nullptr;
    jclass class_ = nullptr;
    jmethodID method_ = nullptr;
    jobject object_ = nullptr;
};

namespace kovajni {
// The text of a Java string as UTF-8 (empty for null).
std::string toUTF8(JNIEnv* env, jstring s);
// Takes over the pending Java exception (clearing it) as a JNIException;
// returns false when none is pending.
bool takePendingException(JNIEnv* env, JNIException& out);
}  // namespace kovajni
