// Takes the text of a SOAP response's result element out of the envelope's
// bytes as they stream by, before an XML parser sees them, so that a large
// base64 result never has to be held as one text node. Plain C++ with no
// Windows types.
//
// The scanner follows the markup (start and end tags with their namespace
// declarations, comments, processing instructions, CDATA sections) and tells
// each tag to an EnvelopeWalker of its own, the same rules the envelope
// reader applies to the parser's events. When the walker makes an element
// the result's value and reads it as base64, every base64 character (A-Z a-z
// 0-9 + / =) of its text goes to the sink instead of on; the first one is
// replaced by kMarker, so that the parser still reports text where the
// taken-out characters stood. White space stays in the stream, so line
// numbers in later parser errors do not change. The first other byte ends
// the taking out (an end tag, a reference, a comment: what the parser reads
// from there on is the rest of the text).
//
// Whenever the bytes are not what the scanner can follow with certainty (a
// document that is not ASCII-compatible, a DTD, a tag over 64 KiB, a
// reference in a namespace declaration or in an attribute the walker asks
// for, an undeclared prefix, an envelope the walker refuses), it stops
// looking and lets every byte through unchanged: the parser then reads the
// document as it is, and the reader's own walker finds what is wrong with it
// or reads the text itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soapclient/parsers/envelope_walker.h"

namespace zvsoap::parse {

class ResultTextSink {
public:
    virtual ~ResultTextSink() = default;
    // The scanner takes the text of this result out (it is read as base64).
    virtual void beginText(const ResultInfo& result) = 0;
    // Characters taken out, in order: only base64 alphabet and '='.
    virtual void resultText(const char* data, size_t size) = 0;
};

class ResultScanner {
public:
    static constexpr char kMarker = '*';
    static constexpr size_t kMaxTagBytes = 64 * 1024;

    // The operation's output as the WSDL describes it (see EnvelopeWalker).
    ResultScanner(bool hasOutput, bool outputWrapped, const Parameter& declared, ResultTextSink& sink)
        : walker_(hasOutput, outputWrapped, declared), sink_(sink) {}
    ResultScanner(const ResultScanner&) = delete;
    ResultScanner& operator=(const ResultScanner&) = delete;

    // Filters the next bytes of the document in place; returns how many
    // remain at the front of `data`.
    size_t filter(uint8_t* data, size_t size);

    // Some characters were taken out (and the marker put in their place).
    bool tookText() const { return tookText_; }
    // The scanner lets everything through from now on.
    bool passive() const { return state_ == State::Passive; }

private:
    enum class State {
        Start,
        Bom1,
        Bom2,
        Text,
        Open,
        Pi,
        Bang,
        Comment,
        CData,
        StartTag,
        EndTag,
        Divert,
        Passive,
    };

    struct NamespaceBinding {
        std::string prefix;  // empty: the default namespace
        std::string uri;
        int depth;
    };

    void step(uint8_t c);
    void startTag();
    void endTag();
    void finishPi();

    EnvelopeWalker walker_;
    ResultTextSink& sink_;
    State state_ = State::Start;
    bool first_ = true;  // the next construct opens the document (an XML declaration may)
    bool piIsFirst_ = false;
    std::string buffer_;  // the construct being read
    char quote_ = 0;      // inside an attribute value of a start tag
    int run_ = 0;         // dashes or brackets before a possible end of comment or CDATA
    bool piQuestion_ = false;
    std::vector<NamespaceBinding> scope_;
    int depth_ = 0;
    bool tookText_ = false;
};

}  // namespace zvsoap::parse
