/*
 * Runs a function in a forked process and turns the way it ended into one number for the parent.
 * The child goes straight into endChild, which leaves only through _exit, while the parent gets
 * the pid to wait on. A pid can be waited for once: that reaps the child, and a second wait
 * throws.
 */
#include "tests/support/fork_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <typeinfo>
#include <unistd.h>

namespace x35::test {

namespace {

// Whatever is buffered would otherwise be written twice, once by each process, or lost by _exit.
void flushEverything() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
}

std::string nameOf(const std::type_info* type) {
    if (type == nullptr)
        return "an unknown exception";
    int status = 0;
    // The demangled name is malloc'ed, so free must release it; if demangling fails, the mangled
    // name is used.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : type->name();
}

// What the exception being handled is, for the child's last line.
std::string describeCurrentException() {
    const std::string type = nameOf(abi::__cxa_current_exception_type());
    try {
        // Rethrowing recovers the exception's static type, so this works only while a handler is
        // active.
        throw;
    } catch (const std::exception& e) {
        return type + ": " + e.what();
    } catch (...) {
        return type;
    }
}

[[noreturn]] void endChild(const std::function<int()>& body) {
    int code = kChildThrew;
    try {
        // The fork copies the parent's failures too, so only a test that was clean before body can
        // turn the code into kChildFailedCheck.
        const bool failedBefore = testing::Test::HasFailure();
        // If this throws, code keeps kChildThrew.
        code = body();
        if (!failedBefore && testing::Test::HasFailure())
            code = kChildFailedCheck;
    } catch (...) {
        try {
            std::fprintf(stderr, "child process %d: its body threw %s\n", static_cast<int>(::getpid()),
                         describeCurrentException().c_str());
        } catch (...) {
            // Even the description could not be made: the exit status still says what happened.
        }
    }
    flushEverything();
    ::_exit(code);
}

} // namespace

pid_t forkChild(const std::function<int()>& body) {
    flushEverything();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start a child process: ") + std::strerror(errno));
    if (pid == 0)
        endChild(body);
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    // A signal handled in the parent can interrupt the wait, which is then repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for a child process: ") + std::strerror(errno));
    }
    // A child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runInChild(const std::function<int()>& body) {
    return waitChild(forkChild(body));
}

} // namespace x35::test
