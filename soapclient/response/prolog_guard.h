// Finds a document type declaration in the prolog of an XML document before
// any parser sees it. Fed the raw bytes as they arrive, in chunks of any size.
// It reads ASCII markup and skips zero bytes, so UTF-8 and both UTF-16 byte
// orders are covered. Plain C++, no Windows types.
//
// In the prolog only white space, comments, processing instructions and the
// DOCTYPE may come before the root element, so any "<!" there that does not
// open a comment counts as a DTD.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zvsoap {

class PrologGuard {
public:
    enum class Verdict {
        Undecided,  // still in the prolog
        NoDtd,      // the root element (or text a parser will refuse) began first
        Dtd,        // a declaration other than a comment appeared first
    };

    Verdict feed(const uint8_t* data, size_t size) noexcept;
    Verdict verdict() const noexcept { return verdict_; }

private:
    enum class State { Top, Open, Pi, PiQuestion, Bang, BangDash, Comment };
    Verdict verdict_ = Verdict::Undecided;
    State state_ = State::Top;
    int dashes_ = 0;
};

}  // namespace zvsoap
