// The content folder the reference service answers from. Every remote
// operation maps its arguments to one file below the folder; README.md gives
// the layout. Plain C++, no gSOAP types, so the mapping is testable alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zvref {

// Why a request cannot be answered. The service turns each kind into a SOAP
// Fault: the caller's fault for BadArgument and NotFound, ours for the rest.
class ContentError : public std::runtime_error {
public:
    enum class Kind { BadArgument, NotFound, BadContent, Io };
    ContentError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A file to send, with its size taken when it was opened.
struct ContentFile {
    std::filesystem::path path;
    uint64_t size = 0;
};

class ContentStore {
public:
    explicit ContentStore(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // Text files: UTF-8, returned byte for byte. Throws ContentError.
    std::string updateVersion() const;
    std::string updateVersion2(int channel) const;
    std::string configXml(int channel, std::string_view section) const;

    // Package files, checked to exist as regular files. Throws ContentError.
    ContentFile installPackage(int kind) const;
    ContentFile namedPackage(std::string_view packageName) const;
    ContentFile loaderPackage(int kind) const;
    ContentFile loaderPackage(int kind, int flavour) const;

    // packages/<name>.zip relative to the root for a package name whose
    // backslashes separate subfolders; throws BadArgument for a name that
    // could leave packages/ or cannot name a file.
    static std::filesystem::path packageRelativePath(std::string_view packageName);

private:
    std::string readText(const std::filesystem::path& relative, const std::string& what) const;
    ContentFile openFile(const std::filesystem::path& relative, const std::string& what) const;

    std::filesystem::path root_;
};

// True when text is valid UTF-8 holding only characters an XML 1.0 document
// can carry (no controls other than tab, line feed and carriage return).
bool isXmlText(std::string_view text);

// text in double quotes for log lines and fault messages: quotes and
// backslashes escaped with a backslash, control bytes as \xNN.
std::string quoted(std::string_view text);

}  // namespace zvref
