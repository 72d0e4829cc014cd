#include "runtime_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/module.h"
#include "platform/wstring.h"
#include "runtime/log_help.h"

namespace QorvaTest {

Counters& PlainCounters() {
    static Counters counters;
    return counters;
}

Counters& ProducerCounters() {
    static Counters counters;
    return counters;
}

namespace {

Qorva::IComponent* NullFactory() {
    return nullptr;
}

// Registers the test components and points the module directory at the
// folder holding the recording log library (Qorva/log.so), before any line is
// logged in this process.
struct CTestSetup {
    CTestSetup() {
        std::u16string dir;
        if (QvUtf8ToUtf16(kTestModuleDir, &dir))
            QvSetModuleDirectory(dir.c_str());
        Qorva::RegisterComponentFactory(kPlainTestID, Qorva::TComponentFactory<CTestComponent>);
        Qorva::RegisterComponentFactory(kPersistentTestID,
                                        Qorva::TComponentFactory<CTestPersistent>);
        Qorva::RegisterComponentFactory(kNullFactoryTestID, NullFactory);
        Qorva::RegisterComponentFactory(kProducerTestID, Qorva::TComponentFactory<CTestProducer>);
    }
};

const CTestSetup g_testSetup;

}  // namespace

}  // namespace QorvaTest
