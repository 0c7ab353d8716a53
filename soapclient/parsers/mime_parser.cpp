// MIME multipart push parser.
//
// A delimiter is "--" + boundary at the start of a line: at the very start of
// the stream, right after the blank line that ends a part's headers, or after
// a line break, which then belongs to the delimiter and not to the part. Line
// breaks are CRLF; a bare LF is accepted too, for senders that write Unix
// line ends. The delimiter line may carry spaces and tabs before its line
// break; "--" right after the boundary closes the body, and whatever follows
// (the epilogue) is ignored, as is the preamble before the first delimiter.
// Anything else after a boundary at line start is an error: the sender
// promised that the boundary never starts a line inside a part.
//
// Part headers are buffered up to Limits::maxHeaderBytes; part data goes to
// the sink as it arrives, less the few bytes that may begin a delimiter.
#include "soapclient/parsers/parsers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "soapclient/parsers/ascii.h"
#include "soapclient/parsers/mime_headers.h"
#include "soapclient/parsers/push_state.h"

namespace zvsoap::parse {
namespace {

constexpr size_t kMaxBoundaryLength = 256;

// Printable ASCII, spaces inside but not at the end. RFC 2046 allows 70
// characters of a narrower set; longer ones are accepted since some senders
// write them.
bool isUsableBoundary(const std::string& boundary) {
    if (boundary.empty() || boundary.size() > kMaxBoundaryLength || boundary.back() == ' ') return false;
    return std::all_of(boundary.begin(), boundary.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

// Finds "\n--boundary" in a stream, with an optional CR before the LF. Bytes
// that cannot be part of a delimiter are handed out as data; the ones that
// may be (at most the delimiter's length plus the CR) are held until the next
// byte decides. The boundary holds no CR or LF, so after a mismatch the held
// bytes are all data and only the mismatching byte can begin a new delimiter.
class DelimiterFinder {
public:
    explicit DelimiterFinder(std::string boundary) : delimiter_("\n--" + boundary) {
        // Horspool's table: how far the delimiter may move on when the byte
        // under its last position is c.
        const size_t last = delimiter_.size() - 1;
        shift_.fill(delimiter_.size());
        for (size_t k = 0; k < last; ++k) shift_[static_cast<uint8_t>(delimiter_[k])] = last - k;
    }

    // Line start without a line break of its own (start of stream, end of
    // headers): a delimiter may follow directly.
    void atLineStart() {
        matched_ = 1;
        heldCr_ = false;
        virtualLf_ = true;
    }

    // Scans data; bytes found to be data go to emit(const uint8_t*, size_t),
    // which returns false to stop. Returns the bytes consumed; found is set
    // when they end with a complete delimiter. -1 when emit stopped.
    //
    // Bytes held from the last call are settled one at a time. After that,
    // data goes out in runs as long as the input allows: a line break that
    // does not begin the delimiter is data like any other byte, so a binary
    // part is handed out in one piece per call, not line by line.
    template <typename Emit>
    ptrdiff_t scan(const uint8_t* p, size_t n, bool& found, Emit&& emit) {
        found = false;
        size_t i = 0;
        while (i < n && (matched_ > 0 || heldCr_)) {
            const uint8_t c = p[i];
            if (matched_ == 0) {
                if (c == '\n') {
                    matched_ = 1;
                    ++i;
                    continue;
                }
            } else if (c == static_cast<uint8_t>(delimiter_[matched_])) {
                ++i;
                if (++matched_ == delimiter_.size()) {
                    reset();
                    found = true;
                    return static_cast<ptrdiff_t>(i);
                }
                continue;
            }
            if (!releaseHeld(emit)) return -1;
            // the mismatching byte is looked at afresh
        }
        const size_t run = i;
        const size_t at = find(p, i, n);
        if (at < n) {
            // The delimiter, whole or cut off by the end of the input; a CR
            // right before it belongs to it.
            const size_t seen = std::min(n - at, delimiter_.size());
            const bool cr = at > run && p[at - 1] == '\r';
            const size_t dataEnd = cr ? at - 1 : at;
            if (dataEnd > run && !emit(p + run, dataEnd - run)) return -1;
            if (seen == delimiter_.size()) {
                reset();
                found = true;
                return static_cast<ptrdiff_t>(at + seen);
            }
            matched_ = seen;
            heldCr_ = cr;
            virtualLf_ = false;
            return static_cast<ptrdiff_t>(n);
        }
        // No delimiter begins in the rest: all data but a final CR, which a
        // line break may follow in the next input.
        size_t dataEnd = n;
        if (dataEnd > run && p[dataEnd - 1] == '\r') {
            --dataEnd;
            heldCr_ = true;
        }
        if (dataEnd > run && !emit(p + run, dataEnd - run)) return -1;
        return static_cast<ptrdiff_t>(n);
    }

private:
    // Where in p[from, n) the delimiter starts, or where a start of it runs
    // into the end; n when neither. The delimiter holds one line break, at
    // its start, so two candidates never overlap and the first one is it.
    size_t find(const uint8_t* p, size_t from, size_t n) const {
        const size_t size = delimiter_.size();
        const auto* d = reinterpret_cast<const uint8_t*>(delimiter_.data());
        size_t i = from;
        while (n - i >= size) {
            const uint8_t c = p[i + size - 1];
            if (c == d[size - 1] && std::memcmp(p + i, d, size - 1) == 0) return i;
            i += shift_[c];
        }
        for (; i < n; ++i) {
            if (p[i] == '\n' && std::memcmp(p + i, d, n - i) == 0) return i;
        }
        return n;
    }

    template <typename Emit>
    bool releaseHeld(Emit& emit) {
        static const uint8_t cr = '\r';
        const size_t from = virtualLf_ ? 1 : 0;
        const bool hadCr = heldCr_;
        const size_t upTo = matched_;
        reset();
        if (hadCr && !emit(&cr, 1)) return false;
        if (upTo > from && !emit(reinterpret_cast<const uint8_t*>(delimiter_.data()) + from, upTo - from)) return false;
        return true;
    }

    void reset() {
        matched_ = 0;
        heldCr_ = false;
        virtualLf_ = false;
    }

    std::string delimiter_;
    std::array<size_t, 256> shift_;
    size_t matched_ = 0;      // bytes of delimiter_ seen
    bool heldCr_ = false;     // a CR before them is held too
    bool virtualLf_ = false;  // delimiter_[0] stands for a line start, not a byte
};

}  // namespace

struct MimeParser::State final : PushState {
    enum class Stage {
        Preamble,      // before the first delimiter
        BoundaryLine,  // right after a boundary: "--", padding or the line break
        ClosingDash,   // one '-' seen after the boundary
        Padding,       // spaces or tabs after the boundary
        LineFeed,      // CR seen, LF expected
        Headers,
        Body,
        Epilogue,
    };

    Stage stage = Stage::Preamble;

    DelimiterFinder finder;
    size_t partCount = 0;
    bool inPart = false;
    size_t paddingBytes = 0;
    std::string headers;  // the current part's header block

    State(std::string boundary, PartSink& s, Limits l) : PushState(s, l, "multipart body"), finder(boundary) {
        if (!isUsableBoundary(boundary)) {
            fail(ParseError::BadBoundary, "unusable multipart boundary");
            return;
        }
        finder.atLineStart();
    }

    // A boundary line ended with its line break: the next part's headers.
    bool startHeaders() {
        if (partCount >= limits.maxParts)
            return fail(ParseError::TooManyParts,
                        "multipart body has more than " + std::to_string(limits.maxParts) + " parts");
        headers.clear();
        stage = Stage::Headers;
        return true;
    }

    // Appends header bytes until the blank line; returns the bytes used.
    ptrdiff_t takeHeaders(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (headers.size() >= limits.maxHeaderBytes) {
                fail(ParseError::HeadersTooLarge,
                     "part headers exceed " + std::to_string(limits.maxHeaderBytes) + " bytes");
                return -1;
            }
            const char c = static_cast<char>(p[i]);
            headers.push_back(c);
            if (c == '\n' && endsWithBlankLine()) {
                if (!beginPart()) return -1;
                return static_cast<ptrdiff_t>(i + 1);
            }
        }
        return static_cast<ptrdiff_t>(n);
    }

    // The buffer ends with LF: is that line empty (also "\r\n" or "\n" alone)?
    bool endsWithBlankLine() const {
        const size_t size = headers.size();
        size_t lineStart = size - 1;
        if (lineStart > 0 && headers[lineStart - 1] == '\r') --lineStart;
        return lineStart == 0 || headers[lineStart - 1] == '\n';
    }

    bool failTextAfterBoundary() {
        return fail(ParseError::TextAfterBoundary, "unexpected text after a multipart boundary");
    }

    bool beginPart() {
        PartInfo info;
        std::string why;
        if (const ParseError code = readPartHeaders(headers, info, why); code != ParseError::None)
            return fail(code, std::move(why));
        info.index = partCount++;
        headers.clear();
        if (!sink.beginPart(info))
            return fail(ParseError::SinkRefused, "part sink refused part " + std::to_string(info.index));
        inPart = true;
        finder.atLineStart();
        stage = Stage::Body;
        return true;
    }

    bool consume(const uint8_t* p, size_t n) override {
        while (n > 0) {
            size_t used = 1;
            const char c = static_cast<char>(*p);
            switch (stage) {
                case Stage::Preamble:
                case Stage::Body: {
                    bool found = false;
                    ptrdiff_t scanned;
                    if (stage == Stage::Preamble) {
                        scanned = finder.scan(p, n, found, [](const uint8_t*, size_t) { return true; });
                    } else {
                        scanned = finder.scan(p, n, found, [this](const uint8_t* d, size_t size) {
                            return sink.partData(d, size) || fail(ParseError::SinkRefused, "part sink refused data");
                        });
                    }
                    if (scanned < 0) return false;
                    used = static_cast<size_t>(scanned);
                    if (found) {
                        if (inPart) {
                            inPart = false;
                            if (!sink.endPart())
                                return fail(ParseError::SinkRefused, "part sink refused the end of a part");
                        }
                        paddingBytes = 0;
                        stage = Stage::BoundaryLine;
                    }
                    break;
                }
                case Stage::BoundaryLine:
                    if (c == '-') {
                        stage = Stage::ClosingDash;
                        break;
                    }
                    [[fallthrough]];
                case Stage::Padding:
                    if (ascii::isWsp(c)) {
                        if (++paddingBytes > limits.maxHeaderBytes)
                            return fail(ParseError::BoundaryLineTooLong, "multipart boundary line too long");
                        stage = Stage::Padding;
                    } else if (c == '\r') {
                        stage = Stage::LineFeed;
                    } else if (c == '\n') {
                        if (!startHeaders()) return false;
                    } else {
                        return failTextAfterBoundary();
                    }
                    break;
                case Stage::LineFeed:
                    if (c != '\n') return failTextAfterBoundary();
                    if (!startHeaders()) return false;
                    break;
                case Stage::ClosingDash:
                    if (c != '-') return failTextAfterBoundary();
                    if (partCount == 0)
                        return fail(ParseError::ClosedWithoutParts, "multipart body closes before its first part");
                    stage = Stage::Epilogue;
                    break;
                case Stage::Headers: {
                    ptrdiff_t taken = takeHeaders(p, n);
                    if (taken < 0) return false;
                    used = static_cast<size_t>(taken);
                    break;
                }
                case Stage::Epilogue: totalBytes += n; return true;
            }
            totalBytes += used;
            p += used;
            n -= used;
        }
        return true;
    }

    bool complete() override {
        switch (stage) {
            case Stage::Epilogue: return true;
            case Stage::Preamble: return fail(ParseError::BoundaryNotFound, "no multipart boundary found");
            default: return fail(ParseError::Truncated, "multipart body ends before its closing boundary");
        }
    }
};

MimeParser::MimeParser(std::string boundary, PartSink& sink, Limits limits)
    : PushParser(std::make_unique<State>(std::move(boundary), sink, limits)) {}

}  // namespace zvsoap::parse
