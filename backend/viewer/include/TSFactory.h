// The native side of the Java table factory: makes sure the JVM runs and the
// calling thread is attached, obtains the factory object, and announces each
// finished host table to it by id and address.
//
// Every call into Java runs under KovaJVM::CritSect(). Failures are thrown
// after the lock has been left: a Java exception as a copy of its
// JNIException, a standard exception as its what() text (const char*), and
// anything else unchanged. Without a JVM (none in the host, or it does not
// start) initialize and handOverTable throw a text that says so.
#pragma once

#include <cstdint>

#include "JNIAccessor.h"

class OmPivotTable;

class TSFactory {
  public:
    // The accessor bound to the Java factory; it adds nothing to its base but
    // forgets the environment before the base lets go of its references.
    class JTSFactory : public JNIAccessor {
      public:
        explicit JTSFactory(JNIEnv* env) : JNIAccessor(env) {}
        ~JTSFactory() override;
    };

    TSFactory();   // create: no accessor yet
    ~TSFactory();  // release
    TSFactory(const TSFactory&) = delete;
    TSFactory& operator=(const TSFactory&) = delete;

    // Obtains the Java factory object (TSFactory.get()).
    void initialize();
    // Prepares the table as for its table stream and calls
    // tableComplete(id, address, complete) on the Java factory. The table
    // stays the caller's; the Java side may read its stream back only during
    // this call.
    void handOverTable(OmPivotTable* table, bool complete);
    // Drops the accessor; the thread stays attached.
    void release();

    // The accessor (null before the first attach and after release).
    JTSFactory* accessor() const { return m_factory; }

  private:
    // True when the JVM runs and the accessor is bound to this thread.
    bool attach();

    JTSFactory* m_factory = nullptr;
};
