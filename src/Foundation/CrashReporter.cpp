#include "Foundation/CrashReporter.h"

#include "Foundation/Bundle.h"
#include "Foundation/Files.h"
#include "Foundation/Json.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace pictokey::CrashReporter {

using namespace Qt::StringLiterals;

namespace {

// Everything the handler touches is prepared here at install: it allocates nothing and takes no lock.

constexpr int maximumImages = 256;
constexpr int maximumFrames = 128;
// Frames of the handler and the signal trampoline come before the crashed one.
constexpr int maximumRawFrames = maximumFrames + 16;
constexpr size_t alternateStackSize = size_t(256) * 1024;
constexpr int handledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// A report takes milliseconds; past this the signal ends the program without one, so that a writer stuck on a lock
// or a stalled file system never leaves a program that neither runs nor ends.
constexpr unsigned writeLimitSeconds = 5;
// A second thread that faults while the report is written waits this long for the writer to end the program,
// then ends it itself.
constexpr time_t waitForWriterSeconds = writeLimitSeconds + 2;

#if defined(__x86_64__)
constexpr char imageArchitecture[] = "x86_64";
#elif defined(__aarch64__)
constexpr char imageArchitecture[] = "arm64";
#else
#error "crash reports know the images of x86-64 and arm64 only"
#endif

struct Image {
    uintptr_t start = 0; // lowest and highest address of the loaded segments
    uintptr_t end = 0;
    uintptr_t bias = 0; // offsets are relative to the load bias, as the debugging tools expect
    bool hasUuid = false;
    char uuid[37] = {};
};

struct ImageTable {
    int count = 0;
    Image images[maximumImages];
};

// Refreshing fills the table not in use, then publishes it.
ImageTable imageTables[2];
std::atomic<int> activeImageTable{-1};
// The images read again by the handler when a frame lies in none of the published ones (a library loaded later);
// only the one thread that writes the report touches it.
ImageTable signalTimeImages;

const char* headerStart = nullptr; // the header object without its closing brace
size_t headerStartLength = 0;
const char* bodyStart = nullptr; // the body's first members, without the closing brace
size_t bodyStartLength = 0;
int folderDescriptor = -1;
std::atomic<bool> installed{false};
std::atomic<long> handlingThread{0};
std::atomic<int> reportedSignal{0};
alignas(16) char alternateStack[alternateStackSize];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free
              && std::atomic<bool>::is_always_lock_free);

// Image table (outside the handler)

void formatUuid(const unsigned char* bytes, char* out)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[at++] = '-';
        out[at++] = hexDigits[bytes[i] >> 4];
        out[at++] = hexDigits[bytes[i] & 0xf];
    }
    out[at] = '\0';
}

// The first 16 bytes of the GNU build-id in a note segment; false when there is none that long.
bool buildIdUuid(const unsigned char* notes, size_t size, char* out)
{
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + at, sizeof header);
        const size_t name = at + sizeof header;
        const size_t descriptor = name + ((header.n_namesz + 3) & ~size_t(3));
        const size_t next = descriptor + ((header.n_descsz + 3) & ~size_t(3));
        if (descriptor > size || next > size)
            return false;
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0
            && header.n_descsz >= 16) {
            formatUuid(notes + descriptor, out);
            return true;
        }
        at = next;
    }
    return false;
}

int addImage(dl_phdr_info* info, size_t, void* context)
{
    auto* table = static_cast<ImageTable*>(context);
    if (table->count >= maximumImages)
        return 1;
    Image image;
    image.bias = info->dlpi_addr;
    image.start = UINTPTR_MAX;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            image.start = std::min(image.start, start);
            image.end = std::max(image.end, uintptr_t(start + segment.p_memsz));
        } else if (segment.p_type == PT_NOTE && !image.hasUuid) {
            // The loader gives the note's address as a number; it is mapped memory of this process.
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            image.hasUuid = buildIdUuid(reinterpret_cast<const unsigned char*>(start), segment.p_memsz, image.uuid);
        }
    }
    if (image.end > image.start)
        table->images[table->count++] = image;
    return 0;
}

// Signal-time writing

// A short text on the stack: a file name, a time stamp, a number.
struct ShortText {
    char text[96] = {};
    size_t length = 0;

    void append(const char* part)
    {
        while (*part && length + 1 < sizeof text)
            text[length++] = *part++;
        text[length] = '\0';
    }
    // In decimal, with leading zeros up to `width` digits.
    void number(uint64_t value, int width = 1)
    {
        char digits[21] = {};
        int count = 20;
        do {
            digits[--count] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 || 20 - count < width);
        append(digits + count);
    }
};

class Writer {
public:
    explicit Writer(int fd) : fd_(fd) { }
    ~Writer() { flush(); }
    void text(const char* text, size_t length)
    {
        while (length > 0) {
            if (used_ == sizeof buffer_)
                flush();
            const size_t part = std::min(length, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, text, part);
            used_ += part;
            text += part;
            length -= part;
        }
    }
    void text(const char* text) { this->text(text, std::strlen(text)); }
    void text(const ShortText& part) { text(part.text, part.length); }
    void number(uint64_t value)
    {
        ShortText digits;
        digits.number(value);
        text(digits);
    }
    void flush()
    {
        size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        used_ = 0;
    }

private:
    int fd_;
    size_t used_ = 0;
    char buffer_[4096];
};

struct CivilTime {
    unsigned year, month, day, hour, minute, second;
};

// UTC from seconds since 1970 (gmtime is not safe in a signal handler).
CivilTime civilTime(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const auto year = unsigned(int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day, unsigned(rest / 3600), unsigned(rest % 3600 / 60), unsigned(rest % 60)};
}

// "YYYY-MM-DD", `between`, then hours, minutes and seconds joined by `separator`.
void appendTime(ShortText& out, const CivilTime& time, const char* between, const char* separator)
{
    out.number(time.year, 4);
    out.append("-");
    out.number(time.month, 2);
    out.append("-");
    out.number(time.day, 2);
    out.append(between);
    out.number(time.hour, 2);
    out.append(separator);
    out.number(time.minute, 2);
    out.append(separator);
    out.number(time.second, 2);
}

const char* exceptionType(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS: return "EXC_BAD_ACCESS";
    case SIGILL: return "EXC_BAD_INSTRUCTION";
    case SIGFPE: return "EXC_ARITHMETIC";
    case SIGTRAP: return "EXC_BREAKPOINT";
    default: return "EXC_CRASH";
    }
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGTRAP: return "SIGTRAP";
    default: return "SIGABRT";
    }
}

uintptr_t contextAddress(const void* context)
{
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return uintptr_t(machine->gregs[REG_RIP]);
#else
    return uintptr_t(machine->pc);
#endif
}

struct Unwinding {
    uintptr_t addresses[maximumRawFrames];
    int count = 0;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* state)
{
    auto* unwinding = static_cast<Unwinding*>(state);
    if (unwinding->count >= maximumRawFrames)
        return _URC_END_OF_STACK;
    unwinding->addresses[unwinding->count++] = _Unwind_GetIP(context);
    return _URC_NO_REASON;
}

// The crashed thread's addresses, starting at the one the signal interrupted.
int crashedFrames(const void* context, uintptr_t* frames)
{
    const uintptr_t interrupted = context ? contextAddress(context) : 0;
    Unwinding unwinding;
    _Unwind_Backtrace(collectFrame, &unwinding);
    int first = 0;
    while (first < unwinding.count && unwinding.addresses[first] != interrupted)
        ++first;
    if (first == unwinding.count) {
        // The unwinder could not pass the signal frame: the interrupted address is all that is known.
        if (!interrupted)
            return 0;
        frames[0] = interrupted;
        return 1;
    }
    int count = 0;
    for (int i = first; i < unwinding.count && count < maximumFrames; ++i)
        frames[count++] = unwinding.addresses[i];
    return count;
}

int openReport(const CivilTime& time)
{
    ShortText stem;
    stem.append("Pictokey-");
    appendTime(stem, time, "-", "");
    stem.append("-");
    stem.number(uint64_t(::getpid()));
    for (int attempt = 0; attempt < 10; ++attempt) {
        ShortText name = stem;
        if (attempt > 0) {
            name.append("-");
            name.number(uint64_t(attempt));
        }
        name.append(".ips");
        const int fd =
            ::openat(folderDescriptor, name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600); // the umask may have taken more away
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The image holding `address` in `table`, or -1.
int imageIndexOf(const ImageTable& table, uintptr_t address)
{
    for (int i = 0; i < table.count; ++i) {
        if (address >= table.images[i].start && address < table.images[i].end)
            return i;
    }
    return -1;
}

// The images the report names: the published table, unless a frame lies outside it; then the loader's list is read
// again (that takes the loader's lock, which the write limit bounds).
const ImageTable* imagesFor(const uintptr_t* frames, int frameCount)
{
    const int active = activeImageTable.load();
    const ImageTable* published = active >= 0 ? &imageTables[active] : nullptr;
    bool covered = published != nullptr;
    for (int f = 0; covered && f < frameCount; ++f)
        covered = imageIndexOf(*published, frames[f]) >= 0;
    if (covered)
        return published;
    signalTimeImages.count = 0;
    dl_iterate_phdr(addImage, &signalTimeImages);
    return &signalTimeImages;
}

void writeReport(int signal, const void* context)
{
    if (folderDescriptor < 0 || !headerStart)
        return;
    // Everything that may wait comes before the file is made, so a report is whole or absent.
    uintptr_t frames[maximumFrames];
    const int frameCount = crashedFrames(context, frames);
    const ImageTable* table = imagesFor(frames, frameCount);

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const CivilTime time = civilTime(now.tv_sec);
    const int fd = openReport(time);
    if (fd < 0)
        return;
    {
        Writer out(fd);
        out.text(headerStart, headerStartLength);
        ShortText stamp;
        appendTime(stamp, time, "T", ":");
        out.text(",\"timestamp\":\"");
        out.text(stamp);
        out.text("Z\"}\n");

        out.text(bodyStart, bodyStartLength);
        out.text(",\"exception\":{\"signal\":\"");
        out.text(signalName(signal));
        out.text("\",\"type\":\"");
        out.text(exceptionType(signal));
        out.text("\"},\"faultingThread\":0,\"termination\":{\"code\":");
        out.number(uint64_t(signal));
        out.text(",\"namespace\":\"SIGNAL\"},\"threads\":[{\"triggered\":true,\"frames\":[");

        bool first = true;
        for (int f = 0; table && f < frameCount; ++f) {
            const int i = imageIndexOf(*table, frames[f]);
            if (i < 0)
                continue;
            out.text(first ? "{\"imageIndex\":" : ",{\"imageIndex\":");
            out.number(uint64_t(i));
            out.text(",\"imageOffset\":");
            out.number(uint64_t(frames[f] - table->images[i].bias));
            out.text("}");
            first = false;
        }
        out.text("]}],\"usedImages\":[");
        for (int i = 0; table && i < table->count; ++i) {
            out.text(i == 0 ? "{" : ",{");
            if (table->images[i].hasUuid) {
                out.text("\"uuid\":\"");
                out.text(table->images[i].uuid);
                out.text("\",");
            }
            out.text("\"arch\":\"");
            out.text(imageArchitecture);
            out.text("\"}");
        }
        out.text("]}");
    }
    ::close(fd);
}

// Ends the program by `signal` as it would have ended without the handler (the system's core handler still runs).
[[noreturn]] void endBySignal(int signal)
{
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr); // a handler runs with its own signal blocked
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action of every handled signal ends the process
}

// The write limit passed: whichever thread the alarm reaches ends the program by the crash's own signal.
void handleWriteLimit(int)
{
    const int signal = reportedSignal.load();
    endBySignal(signal != 0 ? signal : SIGABRT);
}

void handleSignal(int signal, siginfo_t*, void* context)
{
    const long thread = ::syscall(SYS_gettid);
    long expected = 0;
    if (handlingThread.compare_exchange_strong(expected, thread)) {
        reportedSignal.store(signal);
        struct sigaction onLimit { };
        onLimit.sa_handler = handleWriteLimit;
        onLimit.sa_flags = SA_ONSTACK;
        sigemptyset(&onLimit.sa_mask);
        ::sigaction(SIGALRM, &onLimit, nullptr);
        ::alarm(writeLimitSeconds);
        const int saved = errno;
        writeReport(signal, context);
        errno = saved;
    } else if (expected != thread) {
        // Another thread is writing the report and ends the program when done; should it not, this thread does.
        timespec rest{waitForWriterSeconds, 0};
        while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) { }
    }
    endBySignal(signal);
}

// A thread's own alternate stack, with a guard page below it; given back when the thread ends.
class ThreadStack {
public:
    ThreadStack()
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        void* mapping =
            ::mmap(nullptr, page + threadStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return;
        ::mprotect(mapping, page, PROT_NONE);
        stack_t alternate{};
        alternate.ss_sp = static_cast<char*>(mapping) + page;
        alternate.ss_size = threadStackSize;
        if (::sigaltstack(&alternate, nullptr) != 0) {
            ::munmap(mapping, page + threadStackSize);
            return;
        }
        mapping_ = mapping;
        size_ = page + threadStackSize;
    }
    ~ThreadStack()
    {
        if (!mapping_)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mapping_, size_);
    }
    ThreadStack(const ThreadStack&) = delete;
    ThreadStack& operator=(const ThreadStack&) = delete;

private:
    static constexpr size_t threadStackSize = size_t(128) * 1024;
    void* mapping_ = nullptr;
    size_t size_ = 0;
};

const char* leakedCopy(const QByteArray& bytes, size_t* length)
{
    // Never freed: the handler may run during exit, after static destructors.
    char* copy = new char[size_t(bytes.size())];
    std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
    *length = size_t(bytes.size());
    return copy;
}

// A compact JSON object without its closing brace, so that the handler can append members.
QByteArray openObject(const JsonValue& object)
{
    QByteArray text = Json::compact(object);
    text.chop(1);
    return text;
}

} // namespace

Identity Identity::of(const Bundle& bundle)
{
    return {bundle.bundleIdentifier(), bundle.infoString(u"CFBundleShortVersionString"_s).value_or(QString()),
            bundle.infoString(u"CFBundleVersion"_s).value_or(QString())};
}

QString reportsFolder()
{
    return Files::logsFolder(Bundle::releaseBundleIdentifier()) + u"/DiagnosticReports"_s;
}

void refreshImages()
{
    const int next = activeImageTable.load() == 0 ? 1 : 0;
    imageTables[next].count = 0;
    dl_iterate_phdr(addImage, &imageTables[next]);
    activeImageTable.store(next);
}

void prepareThread()
{
    if (!installed.load())
        return;
    thread_local ThreadStack stack;
}

bool install(const Identity& identity, const QString& folder, QString* whyNot)
{
    const auto failed = [whyNot](const QString& why) {
        if (whyNot)
            *whyNot = why;
        return false;
    };
    QString why;
    if (!Files::ensureDirectory(folder, &why))
        return failed(why);
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (::fchmod(fd, 0700) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return failed(why);
    }
    if (folderDescriptor >= 0)
        ::close(folderDescriptor);
    folderDescriptor = fd;

    const auto text = [](const QString& value) { return Json::fromString(value); };
    JsonValue header{{"app_name", "Pictokey"}, {"bug_type", "309"}, {"bundleID", text(identity.bundleIdentifier)}};
    JsonValue bundleInfo{{"CFBundleIdentifier", text(identity.bundleIdentifier)}};
    if (!identity.shortVersion.isEmpty()) {
        header["app_version"] = text(identity.shortVersion);
        bundleInfo["CFBundleShortVersionString"] = text(identity.shortVersion);
    }
    if (!identity.build.isEmpty()) {
        header["build_version"] = text(identity.build);
        bundleInfo["CFBundleVersion"] = text(identity.build);
    }
    headerStart = leakedCopy(openObject(header), &headerStartLength);
    bodyStart =
        leakedCopy(openObject(JsonValue{{"procName", "Pictokey"}, {"bundleInfo", bundleInfo}}), &bodyStartLength);

    refreshImages();
    // Loads the unwinder now: its first use may allocate.
    Unwinding warmUp;
    _Unwind_Backtrace(collectFrame, &warmUp);

    stack_t alternate{};
    alternate.ss_sp = alternateStack;
    alternate.ss_size = sizeof alternateStack;
    ::sigaltstack(&alternate, nullptr);

    struct sigaction action { };
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
    installed.store(true);
    return true;
}

QList<Files::Entry> reports(const QString& folder, Qt::CaseSensitivity extensionCase)
{
    QList<Files::Entry> found;
    for (Files::Entry& entry : Files::list(folder)) {
        const qsizetype dot = entry.name.lastIndexOf(u'.');
        if (!entry.name.startsWith(u"Pictokey"_s) || dot < 0
            || entry.name.sliced(dot + 1).compare(u"ips"_s, extensionCase) != 0)
            continue;
        found.append(std::move(entry));
    }
    std::stable_sort(found.begin(), found.end(), [](const Files::Entry& a, const Files::Entry& b) {
        if (a.modified.isValid() != b.modified.isValid())
            return a.modified.isValid();
        return a.modified.isValid() && a.modified > b.modified;
    });
    return found;
}

int prune(const QString& folder, int keep)
{
    int removed = 0;
    const QList<Files::Entry> found = reports(folder, Qt::CaseInsensitive);
    for (qsizetype i = std::max(keep, 0); i < found.size(); ++i) {
        if (!found[i].isDirectory && QFile::remove(found[i].path))
            ++removed;
    }
    return removed;
}

} // namespace pictokey::CrashReporter
