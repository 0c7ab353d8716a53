/*
 * Classifies each start tag of a SOAP 1.1 response by its depth and by what earlier tags set: the
 * Envelope at depth 1, the Body at depth 2, and at depth 3 the Body's first child, which may be
 * the Fault, the result or its wrapper. start() and end() must be called in document order, since
 * both move depth_ and end() clears whichever value, detail, fault or wrapper depth the closing
 * element held. startResult() decides the result's form and type, or defers it to a later Body
 * child named by href="#id". The first refusal is kept, every later tag gets Other, and finish()
 * adds refusals for what never came.
 */
#include "soapclient/parsers/envelope_walker.h"

#include "soapclient/parsers/ascii.h"
#include "soapclient/wsdl/xsd_types.h"

namespace zvsoap::parse {
namespace {

constexpr std::string_view kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kSoap12EnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kXopNs = "http://www.w3.org/2004/08/xop/include";
constexpr std::string_view kXsiNamespaces[] = {
    "http://www.w3.org/2001/XMLSchema-instance",
    "http://www.w3.org/2000/10/XMLSchema-instance",
    "http://www.w3.org/1999/XMLSchema-instance",
};

// Trims only spaces, since attribute values arrive with white space already normalised to spaces.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// An xsi attribute in any of the schema-instance namespaces.
std::optional<std::string> xsiAttribute(const TagView& tag, std::string_view local) {
    // The first namespace carrying the attribute wins, tried in the order 2001, 2000/10, 1999.
    for (std::string_view ns : kXsiNamespaces) {
        if (std::optional<std::string> value = tag.attribute(ns, local)) return value;
    }
    return std::nullopt;
}

bool isTrue(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string_view v = trimmed(*value);
    // Only "true" or "1" after trimming count; "TRUE" does not.
    return v == "true" || v == "1";
}

// Names of built-in types are ASCII; anything else is no built-in type.
std::optional<std::wstring> asciiWide(std::string_view text) {
    std::wstring out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        out += static_cast<wchar_t>(c);
    }
    return out;
}

// The built-in type xsi:type names, if it names one.
std::optional<SimpleType> xsiType(const TagView& tag) {
    const std::optional<std::string> value = xsiAttribute(tag, "type");
    if (!value) return std::nullopt;
    const std::string_view qname = trimmed(*value);
    // Split at the first colon: "xsd:int" gives prefix "xsd" and local "int"; with no colon the
    // prefix is "", the default namespace.
    const size_t colon = qname.find(':');
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    const std::optional<std::string> ns = tag.namespaceOf(prefix);
    // An unbound prefix names no type, so the declared or referring type stays.
    if (!ns) return std::nullopt;
    const std::optional<std::wstring> wideNs = asciiWide(*ns);
    const std::optional<std::wstring> wideLocal = asciiWide(local);
    if (!wideNs || !wideLocal || !isBuiltinTypeNamespace(*wideNs)) return std::nullopt;
    return xsdType(*wideLocal);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii::toLower(a[i]) != ascii::toLower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Keeps the first reason only.
Role EnvelopeWalker::refuse(Refusal why) {
    if (refusal_ == Refusal::None) refusal_ = why;
    return Role::Other;
}

Role EnvelopeWalker::start(std::string_view uri, std::string_view local, const TagView& tag) {
    // Counted and nested even after a refusal, so end() stays balanced and indexes keep matching
    // document order.
    const size_t index = elements_++;
    ++depth_;
    if (refusal_ != Refusal::None) return Role::Other;
    if (depth_ > kMaxDepth) return refuse(Refusal::TooDeep);
    if (depth_ == 1) {
        // A SOAP 1.2 root gets its own refusal before the general root check.
        if (uri == kSoap12EnvelopeNs) return refuse(Refusal::Soap12);
        if (uri != kSoapEnvelopeNs || local != "Envelope") return refuse(Refusal::NotAnEnvelope);
        return Role::Other;
    }
    if (depth_ == 2) {
        // Only the Body matters at depth 2; Header and any other children are passed over.
        if (uri == kSoapEnvelopeNs && local == "Body") {
            sawBody_ = true;
            inBody_ = true;
        }
        return Role::Other;
    }
    if (!inBody_) return Role::Other;

    if (faultDepth_) {
        // Direct children of the Fault are named by local name only, in any namespace; detail's
        // depth is kept for the HRESULT search.
        if (depth_ == faultDepth_ + 1) {
            if (local == "detail") detailDepth_ = depth_;
            return local == "faultcode"     ? Role::FaultCode
                   : local == "faultstring" ? Role::FaultString
                   : local == "faultactor"  ? Role::FaultActor
                                            : Role::Other;
        }
        // Matches at any depth inside detail.
        if (detailDepth_ && equalsNoCase(local, "HRESULT")) return Role::FaultHresult;
        return Role::Other;
    }
    // The only child a value may have is xop:Include; clearing valueDepth_ ends inValue() for this
    // element.
    if (valueDepth_ && depth_ == valueDepth_ + 1) {
        // Inside the result's value: an xop:Include makes it an attachment.
        if (uri == kXopNs && local == "Include") {
            const std::optional<std::string> href = tag.attribute("", "href");
            if (!href) return refuse(Refusal::IncludeWithoutHref);
            result_.form = ResultInfo::Form::Attachment;
            result_.reference = *href;
            valueDepth_ = 0;
            return Role::Attachment;
        }
        return refuse(Refusal::ElementContent);
    }
    if (depth_ == 3) {
        // Once a reference is pending, each later Body child is tested for an exact id match.
        if (pendingId_) {
            // A child of the Body after the reference: the value it names?
            const std::optional<std::string> id = tag.attribute("", "id");
            if (id && *id == *pendingId_) return startResult(tag, index);
            return Role::Other;
        }
        // Only the Body's first child can be the Fault, result or wrapper.
        if (bodyChildSeen_) return Role::Other;
        bodyChildSeen_ = true;
        if (uri == kSoapEnvelopeNs && local == "Fault") {
            sawFault_ = true;
            faultDepth_ = depth_;
            return Role::Fault;
        }
        if (!hasOutput_) return Role::Other;
        if (outputWrapped_) {
            wrapperDepth_ = depth_;
            return Role::Other;
        }
        resultSeen_ = true;
        return startResult(tag, index);
    }
    // The wrapper's first child element is the result; resultSeen_ passes over its siblings.
    if (wrapperDepth_ && depth_ == wrapperDepth_ + 1 && !resultSeen_) {
        resultSeen_ = true;
        return startResult(tag, index);
    }
    return Role::Other;
}

Role EnvelopeWalker::startResult(const TagView& tag, size_t index) {
    // A referred-to element starts from what the referring element decided; otherwise from the
    // declared type. This element's own xsi:type then wins over either.
    ResultInfo info = referrer_.value_or(ResultInfo{});
    if (!referrer_) {
        info.type = declared_.type;
        info.typeName = declared_.typeName;
        info.range = declared_.range;
    }
    if (const std::optional<SimpleType> type = xsiType(tag)) {
        info.type = type->type;
        info.typeName = type->name;
        info.range = type->range;
    }
    info.elementIndex = index;
    pendingId_.reset();
    referrer_.reset();
    resultDecided_ = true;
    // Nil is checked before href, so a nil element's href is ignored.
    if (isTrue(xsiAttribute(tag, "nil")) || isTrue(xsiAttribute(tag, "null"))) {
        info.form = ResultInfo::Form::Nil;
        result_ = std::move(info);
        return Role::Result;
    }
    if (const std::optional<std::string> href = tag.attribute("", "href")) {
        // E.g. href="#r1" waits for a Body child with id="r1"; until then hasResult() is false.
        if (!href->empty() && href->front() == '#') {
            // The value is a later child of the Body; its own xsi:type wins
            // over the one given here.
            resultDecided_ = false;
            pendingId_ = href->substr(1);
            referrer_ = std::move(info);
            return Role::Other;
        }
        info.form = ResultInfo::Form::Attachment;
        info.reference = *href;
        result_ = std::move(info);
        return Role::Result;
    }
    info.form = ResultInfo::Form::Value;
    result_ = std::move(info);
    // Marks this element so inValue() is true while its text arrives.
    valueDepth_ = depth_;
    return Role::Result;
}

void EnvelopeWalker::end() {
    // Compared before depth_ drops, while it still is the closing element's depth.
    if (depth_ == valueDepth_) valueDepth_ = 0;
    if (depth_ == detailDepth_) detailDepth_ = 0;
    if (depth_ == faultDepth_) faultDepth_ = 0;
    if (depth_ == wrapperDepth_) wrapperDepth_ = 0;
    // Leaving the Body ends the search for a result.
    if (depth_ == 2) inBody_ = false;
    if (depth_ > 0) --depth_;
}

Refusal EnvelopeWalker::finish() {
    if (refusal_ != Refusal::None) return refusal_;
    // A missing Body is reported before an unresolved reference, and an earlier refusal before
    // either.
    if (!sawBody_) {
        refuse(Refusal::NoBody);
    } else if (pendingId_) {
        refuse(Refusal::UnresolvedReference);
    }
    return refusal_;
}

}  // namespace zvsoap::parse
