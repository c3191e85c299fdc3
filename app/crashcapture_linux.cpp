// Crash capture on Linux: handlers for the fault signals, run on an alternate stack. The handler
// allocates nothing and takes none of our locks: it formats the exception line by hand into a
// buffer on its stack, writes it with write(2), puts the default action back and raises the signal
// again so that the process ends as it would have without us. SIGABRT is left alone: an abort
// comes from a fatal message, whose own marker must not be overwritten.

#include "app/crashcapture.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

namespace Canvas {

namespace {

constexpr qsizetype kMaxPathUnits = 1024;
// 1023 UTF-16 units encode to at most 3069 bytes of UTF-8.
constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kLineBytes = 1024;
constexpr std::size_t kAltStackBytes = 64 * 1024;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// Fixed storage, filled before the handlers are installed.
char g_markerPath[kPathBytes];
char g_executableName[256];
alignas(16) unsigned char g_altStack[kAltStackBytes];

// Set by the first thread that enters the handler; later ones wait for it to end the process.
std::atomic<int> g_handling{0};

// Appends to a fixed buffer, never past its end (one byte stays for the terminating NUL).
struct LineBuffer
{
    char data[kLineBytes];
    std::size_t length = 0;

    void append(const char *text)
    {
        while (*text && length + 1 < sizeof(data))
            data[length++] = *text++;
        data[length] = '\0';
    }

    void appendHex(unsigned long long value, int minDigits)
    {
        char digits[17];
        int count = 0;
        do {
            digits[count++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count < minDigits && count < 16)
            digits[count++] = '0';
        char text[17];
        for (int i = 0; i < count; ++i)
            text[i] = digits[count - 1 - i];
        text[count] = '\0';
        append(text);
    }

    // Appends `name`, leaving `reserve` bytes free and never cutting a UTF-8 sequence in two.
    void appendName(const char *name, std::size_t reserve)
    {
        std::size_t room = sizeof(data) - 1 - length;
        room = room > reserve ? room - reserve : 0;
        std::size_t n = 0;
        while (name[n] && n < room)
            ++n;
        if (name[n]) {
            while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
                --n;
        }
        for (std::size_t i = 0; i < n; ++i)
            data[length++] = name[i];
        data[length] = '\0';
    }
};

const char *afterLastSlash(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

std::uintptr_t faultingInstruction(const siginfo_t *info, const void *context)
{
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    if (uc)
        return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    if (uc)
        return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    if (uc)
        return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    Q_UNUSED(uc);
#endif
    return info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
}

void writeAll(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        length -= std::size_t(written);
    }
}

void endWithDefaultAction(int signal)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Blocked while the handler runs: delivered, with the default action, as soon as it returns
    // (a fault would also simply recur on the faulting instruction).
    ::raise(signal);
}

void crashSignalHandler(int signal, siginfo_t *info, void *context)
{
    const int savedErrno = errno;

    int expected = 0;
    if (!g_handling.compare_exchange_strong(expected, 1)) {
        // Another thread is writing the marker and will end the process; give it a moment.
        for (int i = 0; i < 200; ++i) {
            const timespec pause = {0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        endWithDefaultAction(signal);
        errno = savedErrno;
        return;
    }

    const int fd = ::open(g_markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const quint32 code = exceptionCodeForSignal(signal, info ? info->si_code : 0);
        const std::uintptr_t address = faultingInstruction(info, context);

        const char *moduleName = "unknown";
        unsigned long long offset = address;
        Dl_info module;
        std::memset(&module, 0, sizeof(module));
        if (address != 0 && ::dladdr(reinterpret_cast<void *>(address), &module) != 0) {
            offset = address - reinterpret_cast<std::uintptr_t>(module.dli_fbase);
            const char *name = module.dli_fname ? afterLastSlash(module.dli_fname) : "";
            if (!*name)
                name = g_executableName;
            moduleName = *name ? name : "unknown";
        }

        LineBuffer line;
        line.append("exception 0x");
        line.appendHex(code, 8);
        line.append(" at ");
        line.appendName(moduleName, 3 + 16);
        line.append("+0x");
        line.appendHex(offset, 1);
        writeAll(fd, line.data, line.length);
        ::close(fd);
    }

    endWithDefaultAction(signal);
    errno = savedErrno;
}

void rememberExecutableName()
{
    char path[kPathBytes];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    g_executableName[0] = '\0';
    if (length <= 0)
        return;
    path[length] = '\0';
    const char *name = afterLastSlash(path);
    std::size_t n = std::strlen(name);
    if (n >= sizeof(g_executableName))
        return;
    std::memcpy(g_executableName, name, n + 1);
}

void installAlternateStack()
{
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // this thread already has one
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    ::sigaltstack(&stack, nullptr);
}

} // namespace

quint32 exceptionCodeForSignal(int signal, int signalCode)
{
    switch (signal) {
    case SIGSEGV:
        return 0xC0000005u; // access violation
    case SIGBUS:
        return signalCode == BUS_ADRALN ? 0x80000002u  // data type misalignment
                                        : 0xC0000006u; // in-page error
    case SIGILL:
        return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG)
                   ? 0xC0000096u  // privileged instruction
                   : 0xC000001Du; // illegal instruction
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u; // invalid floating-point operation
        }
    case SIGTRAP:
        return signalCode == TRAP_TRACE ? 0x80000004u  // single step
                                        : 0x80000003u; // breakpoint
    default:
        return 0;
    }
}

void installCrashHandler(const QString &path)
{
    if (path.isEmpty() || path.size() >= kMaxPathUnits)
        return;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || std::size_t(encoded.size()) >= kPathBytes)
        return;
    std::memcpy(g_markerPath, encoded.constData(), std::size_t(encoded.size()) + 1);
    rememberExecutableName();
    installAlternateStack();

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaddset(&action.sa_mask, signal);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (int signal : kFaultSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace Canvas
