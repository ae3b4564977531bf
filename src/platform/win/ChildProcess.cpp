#include "platform/ChildProcess.h"

#include "WinText.h"

#include <QDir>

#include <algorithm>
#include <vector>

#include <windows.h>

namespace platform {

namespace {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (handle_)
            ::CloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

// Handles the program inherits: nothing else of the launcher's goes with it.
SECURITY_ATTRIBUTES Inheritable() {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// The named file the output is appended to: append-only, so every write lands at its end.
Handle AppendHandle(const QString& path) {
    SECURITY_ATTRIBUTES inherit = Inheritable();
    return Handle(::CreateFileW(WideString(QDir::toNativeSeparators(path)).c_str(),
                                FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// spaces, tabs or quotes, with backslashes doubled only before a quote.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The environment block: "name=value" strings sorted by name without regard to case, as the
// system keeps them, each ended by a zero, and one more zero at the end.
std::wstring EnvironmentBlock(const QProcessEnvironment& environment) {
    QStringList entries = environment.toStringList();
    std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return a.section(u'=', 0, 0).compare(b.section(u'=', 0, 0), Qt::CaseInsensitive) < 0;
    });
    std::wstring block;
    for (const QString& entry : entries) {
        block += WideString(entry);
        block += L'\0';
    }
    block += L'\0';
    if (entries.isEmpty())
        block += L'\0';
    return block;
}

} // namespace

struct ChildProcess::Native {
    Handle process;
    Handle output; // the pipe's reading end; empty once released or with a named file
};

ChildProcess::ChildProcess(pid_t pid, std::unique_ptr<Native> native)
    : pid_(pid), native_(std::move(native)) {}

QString ChildProcess::Ending::Describe() const {
    // Exceptions that end a program show as NTSTATUS codes, which read best in hexadecimal.
    if (static_cast<unsigned>(code) >= 0xC0000000u)
        return QStringLiteral("exit code 0x%1")
            .arg(static_cast<unsigned>(code), 8, 16, QLatin1Char('0'));
    return QStringLiteral("exit code %1").arg(code);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const QString& program,
                                                  const QStringList& arguments,
                                                  const QString& directory,
                                                  const QProcessEnvironment& environment,
                                                  const QString& appendTo, QString* error) {
    // The output: a named file, or a pipe whose reading end only the launcher holds.
    Handle reading;
    Handle output;
    if (appendTo.isEmpty()) {
        SECURITY_ATTRIBUTES inheritWrite = Inheritable();
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (::CreatePipe(&readEnd, &writeEnd, &inheritWrite, 65536)) {
            reading = Handle(readEnd);
            output = Handle(writeEnd);
            ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        }
    } else {
        output = AppendHandle(appendTo);
    }
    if (!output) {
        *error = QStringLiteral("cannot open an output file for %1: %2")
                     .arg(program, SystemErrorText(::GetLastError()));
        return nullptr;
    }
    SECURITY_ATTRIBUTES inherit = Inheritable();
    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
    if (!input) {
        *error = QStringLiteral("cannot open NUL for %1: %2")
                     .arg(program, SystemErrorText(::GetLastError()));
        return nullptr;
    }

    // Exactly these two handles are inherited, whatever else of ours is inheritable.
    HANDLE inherited[] = {input.get(), output.get()};
    SIZE_T attributeSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeBytes(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr)) {
        *error =
            QStringLiteral("cannot start %1: %2").arg(program, SystemErrorText(::GetLastError()));
        return nullptr;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = attributes;

    const std::wstring application = WideString(QDir::toNativeSeparators(program));
    std::wstring commandLine;
    AppendArgument(commandLine, application);
    for (const QString& argument : arguments)
        AppendArgument(commandLine, WideString(argument));
    std::wstring environmentBlock = EnvironmentBlock(environment);
    const std::wstring workingDirectory = WideString(QDir::toNativeSeparators(directory));

    // No shell: the program is named in full, never searched for. A group and no console of
    // its own, as a detached start gives; it outlives the launcher.
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(
        application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP |
            DETACHED_PROCESS,
        environmentBlock.data(), workingDirectory.c_str(), &startup.StartupInfo, &started);
    const DWORD startError = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!ok) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, SystemErrorText(startError));
        return nullptr;
    }
    ::CloseHandle(started.hThread);
    auto native = std::make_unique<Native>();
    native->process = Handle(started.hProcess);
    native->output = std::move(reading); // the program's end closes with `output` here
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(static_cast<pid_t>(started.dwProcessId), std::move(native)));
}

ChildProcess::~ChildProcess() {
    ReleaseOutput();
}

void ChildProcess::Collect() {
    const HANDLE pipe = native_->output.get();
    if (!pipe)
        return;
    char buffer[16384];
    for (;;) {
        DWORD waiting = 0;
        // Only what is there now: a read of an empty pipe would wait for the program.
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
            return;
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) ||
            got == 0)
            return;
        const qint64 room = kCapturedBytes - captured_.size();
        if (room > 0)
            captured_.append(buffer, static_cast<qsizetype>(std::min<qint64>(room, got)));
    }
}

void ChildProcess::ReleaseOutput() {
    if (!native_->output)
        return;
    Collect();
    // A program that writes on finds the pipe broken: on Windows that fails the write and
    // nothing more, so nobody needs to read what is left.
    native_->output = Handle();
}

const QByteArray& ChildProcess::Captured() {
    Collect();
    return captured_;
}

std::optional<ChildProcess::Ending> ChildProcess::Poll() {
    // Read while it runs: a full pipe would stop the program.
    Collect();
    if (ending_)
        return ending_;
    if (::WaitForSingleObject(native_->process.get(), 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(native_->process.get(), &code))
        return std::nullopt;
    ending_ = Ending{false, static_cast<int>(code)};
    return ending_;
}

QByteArray ChildProcess::Output(qint64 limit) {
    Collect();
    return captured_.right(static_cast<qsizetype>(std::max<qint64>(0, limit)));
}

} // namespace platform
