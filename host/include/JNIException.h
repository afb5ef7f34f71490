// JNI wrapper library: the exception that carries a Java exception into C++.
#pragma once

#include <string>
#include <utility>

// A Java exception that was pending after a call into Java, taken over by
// JNIAccessor::exceptionCheck (which clears it on the Java side). A value type:
// copied when rethrown.
class JNIException {
  public:
    JNIException(std::string className, std::string message, std::string stackTrace)
        : className_(std::move(className)),
          message_(std::move(message)),
          stackTrace_(std::move(stackTrace)) {}

    // The Java class name ("java.lang.IllegalStateException"); empty when the
    // failure was found on the native side (no class, no object).
    const std::string& getClassName() const { return className_; }
    // The exception's message; empty when it had none.
    const std::string& getMessage() const { return message_; }
    // The exception and its stack, one frame a line.
    const std::string& getStackTrace() const { return stackTrace_; }
    // "class: message", or whichever of the two is not empty.
    std::string describe() const {
        if (className_.empty()) return message_;
        return message_.empty() ? className_ : className_ + ": " + message_;
    }

  private:
    std::string className_;
    std::string message_;
    std::string stackTrace_;
};
