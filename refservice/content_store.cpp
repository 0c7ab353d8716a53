#include "content_store.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace zvref {
namespace fs = std::filesystem;

namespace {

// Text answers are small; anything bigger is a mistake in the content folder.
constexpr uint64_t kMaxTextBytes = 16u * 1024 * 1024;
constexpr size_t kMaxNameBytes = 1024;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// One folder or file name of a package name: not empty, not . or .., and
// nothing that a file system would read as a separator, a drive or a device.
bool isPlainComponent(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part) {
        if (isControl(c) || c == '/' || c == ':') return false;
    }
    return true;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isControl(c)) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool isXmlText(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            if (c == 0x7f) return false;
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates, and code points past Unicode.
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
        if (cp == 0xfffe || cp == 0xffff) return false;
        i += extra + 1;
    }
    return true;
}

ContentStore::ContentStore(fs::path root) : root_(std::move(root)) {}

fs::path ContentStore::packageRelativePath(std::string_view packageName) {
    if (packageName.size() > kMaxNameBytes)
        throw ContentError(ContentError::Kind::BadArgument, "rejected package name: longer than 1024 bytes");
    fs::path relative = "packages";
    if (packageName.empty()) return relative / ".zip";  // the client sends an empty name unchanged
    std::string_view rest = packageName;
    for (;;) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (!isPlainComponent(part))
            throw ContentError(ContentError::Kind::BadArgument, "rejected package name " + quoted(packageName));
        if (cut == std::string_view::npos) {
            relative /= std::string(part) + ".zip";
            return relative;
        }
        relative /= std::string(part);
        rest.remove_prefix(cut + 1);
    }
}

std::string ContentStore::readText(const fs::path& relative, const std::string& what) const {
    ContentFile file = openFile(relative, what);
    if (file.size > kMaxTextBytes)
        throw ContentError(ContentError::Kind::BadContent, what + " is too large for a text answer");
    std::ifstream in(file.path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ContentError(ContentError::Kind::Io, "cannot read " + relative.string());
    if (!isXmlText(text))
        throw ContentError(ContentError::Kind::BadContent, relative.string() + " is not UTF-8 text that XML can carry");
    return text;
}

ContentFile ContentStore::openFile(const fs::path& relative, const std::string& what) const {
    ContentFile file{root_ / relative, 0};
    std::error_code ec;
    if (!fs::is_regular_file(file.path, ec)) throw ContentError(ContentError::Kind::NotFound, "no " + what);
    file.size = fs::file_size(file.path, ec);
    if (ec) throw ContentError(ContentError::Kind::Io, "cannot read " + relative.string());
    return file;
}

std::string ContentStore::updateVersion() const { return readText("version.txt", "update version"); }

std::string ContentStore::updateVersion2(int channel) const {
    return readText("version2-" + std::to_string(channel) + ".txt",
                    "update version for channel " + std::to_string(channel));
}

std::string ContentStore::configXml(int channel, std::string_view section) const {
    std::string base = "config-" + std::to_string(channel);
    std::string what = "configuration for channel " + std::to_string(channel);
    if (!section.empty()) {
        if (section.size() > kMaxNameBytes || section.find('\\') != std::string_view::npos ||
            !isPlainComponent(section))
            throw ContentError(ContentError::Kind::BadArgument, "rejected section name " + quoted(section));
        fs::path sectionFile = base + "-" + std::string(section) + ".xml";
        std::error_code ec;
        if (fs::is_regular_file(root_ / sectionFile, ec))
            return readText(sectionFile, what + " section " + quoted(section));
    }
    return readText(base + ".xml", what);
}

ContentFile ContentStore::installPackage(int kind) const {
    return openFile("install-" + std::to_string(kind) + ".zip", "install package of kind " + std::to_string(kind));
}

ContentFile ContentStore::namedPackage(std::string_view packageName) const {
    return openFile(packageRelativePath(packageName), "package " + quoted(packageName));
}

ContentFile ContentStore::loaderPackage(int kind) const {
    return openFile("loader-" + std::to_string(kind) + ".zip", "loader package of kind " + std::to_string(kind));
}

ContentFile ContentStore::loaderPackage(int kind, int flavour) const {
    return openFile("loader-" + std::to_string(kind) + "-" + std::to_string(flavour) + ".zip",
                    "loader package of kind " + std::to_string(kind) + " flavour " + std::to_string(flavour));
}

}  // namespace zvref
