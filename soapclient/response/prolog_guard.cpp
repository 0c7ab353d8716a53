/*
 * Runs a byte-at-a-time state machine over the prolog. Top waits for '<'; the next byte then picks
 * a processing instruction (skipped up to "?>"), a comment (skipped up to a '>' after two dashes),
 * a DTD for any other "<!", or the root element. Once the verdict is set it stops the loop and is
 * returned by every later call.
 */
#include "soapclient/response/prolog_guard.h"

namespace zvsoap {

PrologGuard::Verdict PrologGuard::feed(const uint8_t* data, size_t size) noexcept {
    for (size_t i = 0; i < size && verdict_ == Verdict::Undecided; ++i) {
        const uint8_t c = data[i];
        if (c == 0) continue;  // the other half of a UTF-16 code unit
        switch (state_) {
            case State::Top:
                if (c == '<') {
                    state_ = State::Open;
                } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c < 0x80) {
                    verdict_ = Verdict::NoDtd;  // stray text: the parser refuses it
                }
                break;  // bytes from 0x80 up: a byte order mark
            case State::Open:
                if (c == '?') {
                    state_ = State::Pi;
                } else if (c == '!') {
                    state_ = State::Bang;
                } else {
                    verdict_ = Verdict::NoDtd;
                }
                break;
            case State::Pi:
                if (c == '?') state_ = State::PiQuestion;
                break;
            case State::PiQuestion: state_ = c == '>' ? State::Top : (c == '?' ? State::PiQuestion : State::Pi); break;
            case State::Bang:
                if (c == '-') {
                    state_ = State::BangDash;
                } else {
                    // "<!DOCTYPE" lands here, and so do "<![CDATA[" and any other "<!" not
                    // followed by a dash.
                    verdict_ = Verdict::Dtd;
                }
                break;
            case State::BangDash:
                if (c == '-') {
                    state_ = State::Comment;
                    dashes_ = 0;
                } else {
                    verdict_ = Verdict::Dtd;
                }
                break;
            case State::Comment:
                // dashes_ counts consecutive dashes, so "<!-->" does not close the comment it
                // opens, while "--->" does.
                if (c == '>' && dashes_ >= 2) {
                    state_ = State::Top;
                } else {
                    dashes_ = c == '-' ? dashes_ + 1 : 0;
                }
                break;
        }
    }
    return verdict_;
}

}  // namespace zvsoap
