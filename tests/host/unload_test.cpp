// A host that unloads the library while one of its threads that used it
// lives on: when that thread ends later, nothing of the library may be
// called (its code is gone). Each case runs in a child process of its own,
// which loads the library itself, so the unload is real.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "dirinfo.h"
#include "qorva_host.h"
#include "tests/support/test_support.h"

namespace {

using PumpFn = int (*)(unsigned);
using MessageFdFn = int (*)();
using SetModuleDirectoryFn = int (*)(const char16_t*);
using CreateDirInfoFn = IDirInfo* (*)();
using ReleaseDirInfoFn = void (*)(IDirInfo**);

// Exit codes of the child, so a failure says which step it was.
enum Step { kDone = 0, kLoad = 10, kResolve, kUnload, kStillLoaded };

// The child's whole run: load, let a second thread use the library (queue,
// descriptor, timers and windows of a directory client), unload while that
// thread waits, then let it end.
int UnloadWhileAThreadLives(const std::string& moduleDir, bool withClient) {
    void* library = dlopen(QORVA_DIRINFO_SO, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return kLoad;
    auto pump = reinterpret_cast<PumpFn>(dlsym(library, "QorvaPumpMessages"));
    auto messageFd = reinterpret_cast<MessageFdFn>(dlsym(library, "QorvaMessageFd"));
    auto setDir = reinterpret_cast<SetModuleDirectoryFn>(dlsym(library, "QorvaSetModuleDirectory"));
    auto create = reinterpret_cast<CreateDirInfoFn>(dlsym(library, "CreateDirInfo"));
    auto release = reinterpret_cast<ReleaseDirInfoFn>(dlsym(library, "ReleaseDirInfo"));
    if (!pump || !messageFd || !setDir || !create || !release)
        return kResolve;
    const std::u16string dir(moduleDir.begin(), moduleDir.end());  // ASCII path
    setDir(dir.c_str());

    std::mutex lock;
    std::condition_variable changed;
    int stage = 0;  // 1: the thread used the library; 2: it may end
    std::thread user([&] {
        pump(0);
        messageFd();
        if (withClient) {
            IDirInfo* client = create();
            if (client) {
                client->GetDirTree();  // no settings: it fails, through the queue
                pump(100);
                client->Uninitialize();
                release(&client);
            }
        }
        std::unique_lock<std::mutex> guard(lock);
        stage = 1;
        changed.notify_all();
        changed.wait(guard, [&] { return stage == 2; });
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return stage == 1; });
    }
    const bool unloaded = dlclose(library) == 0;
    const bool stillLoaded = dlopen(QORVA_DIRINFO_SO, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        stage = 2;
        changed.notify_all();
    }
    user.join();  // the thread ends here, after the unload
    if (!unloaded)
        return kUnload;
    return stillLoaded ? kStillLoaded : kDone;
}

TEST(LibraryUnload, AThreadThatEndsAfterTheUnloadCallsNothingOfTheLibrary) {
    QorvaTest::TempDir moduleDir;
    ASSERT_FALSE(moduleDir.Path().empty());
    for (bool withClient : {false, true}) {
        SCOPED_TRACE(withClient ? "a directory client made and released" : "queue and descriptor");
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);  // bounded even if the unload hangs
            _exit(UnloadWhileAThreadLives(moduleDir.Path(), withClient));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kDone);
    }
}

}  // namespace
#endif
