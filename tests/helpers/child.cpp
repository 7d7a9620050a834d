// A small child program for the process runner's tests.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {
void write_hex(const char *hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back(static_cast<char>(std::strtol(std::string(hex + i, 2).c_str(), nullptr, 16)));
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// The arguments as UTF-8: on Windows the narrow argv holds only what the ANSI code page can say.
std::vector<std::string> utf8_arguments(int argc, char *argv[])
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        arguments.push_back(text);
    }
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

void sleep_ms(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace

// Modes:
//   args A B ...         print each argument on a line of its own
//   hex HEX [CODE]       write the bytes, exit with CODE
//   stderr TEXT [CODE]   write TEXT to standard error, exit with CODE
//   sleep MS             sleep, then exit 0
//   ignore-term          ignore the termination signal and run until killed
//   last-words           write a line and exit at once
// Under any other file name it stands in for a device tool and prints its arguments.
int main(int argc, char *argv[])
{
#ifdef _WIN32
    // The bytes asked for, not the C runtime's text mode with \r before each \n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string> arguments = utf8_arguments(argc, argv);
    const std::string &self = arguments.at(0);
    std::string name = self.substr(self.find_last_of("/\\") + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    if (name != "test_child") {
        for (size_t i = 1; i < arguments.size(); ++i)
            std::printf("%s\n", arguments[i].c_str());
        return 0;
    }
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "args") {
        for (size_t i = 2; i < arguments.size(); ++i)
            std::printf("%s\n", arguments[i].c_str());
        return 0;
    }
    if (mode == "hex" && argc >= 3) {
        write_hex(argv[2]);
        return argc >= 4 ? std::atoi(argv[3]) : 0;
    }
    if (mode == "stderr" && argc >= 3) {
        std::fputs(argv[2], stderr);
        return argc >= 4 ? std::atoi(argv[3]) : 0;
    }
    if (mode == "sleep" && argc >= 3) {
        sleep_ms(std::atol(argv[2]));
        return 0;
    }
    if (mode == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            sleep_ms(50);
    }
    if (mode == "pieces") {
        // Each argument written by itself ("\\n" stands for a line break), with a pause after it.
        for (int i = 2; i < argc; ++i) {
            std::string piece = argv[i];
            for (size_t at; (at = piece.find("\\n")) != std::string::npos;)
                piece.replace(at, 2, "\n");
            std::fputs(piece.c_str(), stdout);
            std::fflush(stdout);
            sleep_ms(150);
        }
        return 0;
    }
    if (mode == "last-words") {
        std::printf("last words\n");
        return 3;
    }
    return 2;
}
