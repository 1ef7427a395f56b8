/*
 * Decides whether a certificate's names fall within an issuer's name constraints, reading the DER
 * itself. read_constraints parses the permitted and excluded subtrees. The subject as a whole,
 * each emailAddress attribute of the subject and each subject alternative name then pass one by
 * one through check_name. check_name picks a matcher by the name's form. The first name refused
 * ends the check with its refusal text; nothing is returned when every name passes.
 */
#include "platform/windows/name_constraints.hpp"

#include "platform/windows/canonical_name.hpp"
#include "platform/windows/der.hpp"

#include <algorithm>
#include <vector>

namespace tolvane::platform::windows {

namespace {

using Bytes = std::span<const unsigned char>;

// The outcomes of a check; text_of gives each its refusal text. ok is never returned as a refusal,
// because the refusal lambda maps it to no value.
enum class Verdict {
    ok,
    permitted_violation,
    excluded_violation,
    min_max,
    unsupported_type,
    constraint_syntax,
    name_syntax,
    unspecified,
};

// The return after the switch is reached only for a value outside the enumerators.
const char* text_of(Verdict verdict) {
    switch (verdict) {
    case Verdict::ok: return "";
    case Verdict::permitted_violation: return "permitted subtree violation";
    case Verdict::excluded_violation: return "excluded subtree violation";
    case Verdict::min_max: return "name constraints minimum and maximum not supported";
    case Verdict::unsupported_type: return "unsupported name constraint type";
    case Verdict::constraint_syntax: return "unsupported or invalid name constraint syntax";
    case Verdict::name_syntax: return "unsupported or invalid name syntax";
    case Verdict::unspecified: return "unspecified certificate verification error";
    }
    return "unspecified certificate verification error";
}

// The forms of GeneralName, by their context tag.
enum Form { other_name = 0, email = 1, dns = 2, x400 = 3, directory = 4, edi_party = 5, uri = 6, ip = 7, oid = 8 };

// form stays -1 until read_general_name sets it. For an other name, value holds the bytes after
// the type identifier, that is the explicit [0] value with its tag.
struct GeneralName {
    int form = -1;
    Bytes value;     // the string or address; a directory name's DER; an other name's contents
    Bytes type_oid;  // an other name's type
};

// The contents bytes of two object identifiers, without tag or length. They are compared byte for
// byte with the contents of parsed 0x06 elements, so only that exact encoding matches.
constexpr unsigned char smtp_utf8_mailbox[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x08, 0x09};
constexpr unsigned char email_address[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

bool same(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// Only context-specific tags (class bits 10) are accepted. Forms 0, 3, 4 and 5 must be constructed
// and the rest primitive: 0x82 reads as a DNS name, while 0xA2 is refused. An other name must
// begin with an identifier. A directory name must canonicalise here, so a bad one fails while
// reading.
bool read_general_name(const DerElement& element, GeneralName& name) {
    if ((element.tag & 0xC0) != 0x80) return false;
    const int form = element.tag & 0x1F;
    const bool constructed = (element.tag & 0x20) != 0;
    const bool wants_constructed = form == other_name || form == x400 || form == directory || form == edi_party;
    if (form > oid || constructed != wants_constructed) return false;
    name.form = form;
    name.value = element.contents;
    if (form == other_name) {
        Bytes rest = element.contents;
        DerElement type;
        if (!take_element(rest, type) || type.tag != 0x06) return false;
        name.type_oid = type.contents;
        name.value = rest;
    } else if (form == directory) {
        if (!canonical_name(element.contents)) return false;
    }
    return true;
}

struct Subtree {
    GeneralName base;
    bool plain = true;  // no minimum but 0, no maximum
};

// Reads GeneralSubtree entries until the contents end; empty contents give no subtrees. plain
// stays true only if the minimum has every byte zero (contents {0}); an empty minimum is refused,
// and any maximum clears plain. Subtrees that are not plain are kept, and refuse only the names of
// their form (min_max in check_name).
bool read_subtrees(Bytes contents, std::vector<Subtree>& out) {
    while (!contents.empty()) {
        DerElement subtree, base;
        if (!take_element(contents, subtree) || subtree.tag != 0x30) return false;
        Bytes rest = subtree.contents;
        Subtree read;
        if (!take_element(rest, base) || !read_general_name(base, read.base)) return false;
        while (!rest.empty()) {
            DerElement bound;
            if (!take_element(rest, bound)) return false;
            if (bound.tag == 0x80) {
                if (bound.contents.empty()) return false;
                for (const unsigned char c : bound.contents) read.plain = read.plain && c == 0;
            } else if (bound.tag == 0x81) {
                read.plain = false;
            } else {
                return false;
            }
        }
        out.push_back(read);
    }
    return true;
}

// The "not found" value of last_of and first_of. It is the largest size_t, so no index equals it.
constexpr std::size_t none = std::dynamic_extent;

// Lowers ASCII letters only; bytes from 0x80 up are compared unchanged.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c; }

bool equal_nocase(Bytes a, Bytes b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool ends_with_nocase(Bytes text, Bytes suffix) {
    return text.size() >= suffix.size() && equal_nocase(text.last(suffix.size()), suffix);
}

std::size_t last_of(Bytes text, unsigned char c) {
    for (std::size_t i = text.size(); i-- > 0;)
        if (text[i] == c) return i;
    return none;
}

std::size_t first_of(Bytes text, unsigned char c, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == c) return i;
    return none;
}

Verdict match_dns(Bytes name, Bytes base) {
    if (base.empty()) return Verdict::ok;
    if (name.size() < base.size()) return Verdict::permitted_violation;
    // Labels may be added on the left only.
    if (name.size() > base.size() && base[0] != '.' && name[name.size() - base.size() - 1] != '.')
        return Verdict::permitted_violation;
    return ends_with_nocase(name, base) ? Verdict::ok : Verdict::permitted_violation;
}

// There are three kinds of base. "user@host" holds only that mailbox: local part byte for byte,
// host ignoring case. "@host" or "host" holds any mailbox at that host. ".domain" holds any
// mailbox whose host lies below that domain. The check that both '@' sit at the same index is a
// quick length test on the local parts. A NUL in either local part is a syntax error.
Verdict match_email(Bytes name, Bytes base) {
    const std::size_t name_at = last_of(name, '@');
    const std::size_t base_at = last_of(base, '@');
    if (name_at == none) return Verdict::name_syntax;
    // A base starting with a dot is any host below that domain.
    if (base_at == none && !base.empty() && base[0] == '.')
        return name.size() > base.size() && ends_with_nocase(name, base) ? Verdict::ok : Verdict::permitted_violation;
    Bytes base_host = base;
    if (base_at != none) {
        if (base_at != 0) {
            // A whole mailbox: the local part matches exactly.
            if (base_at != name_at) return Verdict::permitted_violation;
            const Bytes base_local = base.first(base_at);
            const Bytes name_local = name.first(name_at);
            if (first_of(base_local, 0) != none || first_of(name_local, 0) != none) return Verdict::name_syntax;
            if (!same(base_local, name_local)) return Verdict::permitted_violation;
        }
        base_host = base.subspan(base_at + 1);
    }
    return equal_nocase(name.subspan(name_at + 1), base_host) ? Verdict::ok : Verdict::permitted_violation;
}

Verdict match_uri(Bytes name, Bytes base) {
    const std::size_t colon = first_of(name, ':');
    if (colon == none || name.size() - colon < 3 || name[colon + 1] != '/' || name[colon + 2] != '/')
        return Verdict::name_syntax;
    const std::size_t host_start = colon + 3;
    std::size_t host_end = first_of(name, ':', host_start);
    if (host_end == none) host_end = first_of(name, '/', host_start);
    if (host_end == none) host_end = name.size();
    const Bytes host = name.subspan(host_start, host_end - host_start);
    if (host.empty()) return Verdict::name_syntax;
    if (!base.empty() && base[0] == '.')
        return host.size() > base.size() && ends_with_nocase(host, base) ? Verdict::ok : Verdict::permitted_violation;
    return equal_nocase(host, base) ? Verdict::ok : Verdict::permitted_violation;
}

Verdict match_ip(Bytes address, Bytes base) {
    if (address.size() != 4 && address.size() != 16) return Verdict::name_syntax;
    if (base.size() != 8 && base.size() != 32) return Verdict::name_syntax;
    if (address.size() * 2 != base.size()) return Verdict::permitted_violation;
    const Bytes mask = base.subspan(address.size());
    for (std::size_t i = 0; i < address.size(); ++i)
        if ((address[i] & mask[i]) != (base[i] & mask[i])) return Verdict::permitted_violation;
    return Verdict::ok;
}

// The base's canonical bytes must be a prefix of the name's canonical bytes. A name that does not
// canonicalise is a name error; a base that does not is a constraint error.
Verdict match_directory(Bytes name, Bytes base) {
    const auto canonical = canonical_name(name);
    if (!canonical) return Verdict::name_syntax;
    const auto canonical_base = canonical_name(base);
    if (!canonical_base) return Verdict::constraint_syntax;
    if (canonical_base->size() > canonical->size()) return Verdict::permitted_violation;
    return std::equal(canonical_base->begin(), canonical_base->end(), canonical->begin())
               ? Verdict::ok
               : Verdict::permitted_violation;
}

// The form a name is constrained as: an internationalised mailbox is an e-mail address.
int effective_form(const GeneralName& name) {
    return name.form == other_name && same(name.type_oid, smtp_utf8_mailbox) ? email : name.form;
}

// Switches on the name's own form, not effective_form. An SMTP UTF-8 mailbox therefore meets
// e-mail subtrees in constrains, yet ends at default. Other names, X.400, EDI party and
// registered-ID names of a constrained form end there as well.
Verdict match_single(const GeneralName& name, const GeneralName& base) {
    switch (name.form) {
    case directory: return match_directory(name.value, base.value);
    case dns: return match_dns(name.value, base.value);
    case email: return match_email(name.value, base.value);
    case uri: return match_uri(name.value, base.value);
    case ip: return match_ip(name.value, base.value);
    // OpenSSL matches internationalised mailboxes against e-mail subtrees
    // through their IDNA forms; refused here rather than guessed.
    default: return Verdict::unsupported_type;
    }
}

// A subtree applies only to names of the same effective form. Other names must also carry the same
// type identifier.
bool constrains(const GeneralName& name, const Subtree& subtree) {
    const int form = effective_form(name);
    if (form != subtree.base.form) return false;
    return form != other_name || same(name.type_oid, subtree.base.type_oid);
}

// read_constraints fills each list with the subtrees of its [0] or [1] element.
struct Constraints {
    std::vector<Subtree> permitted;
    std::vector<Subtree> excluded;
};

// A name with no permitted subtree of its form passes the first loop. Once one subtree holds the
// name, later subtrees of its form are still scanned, so a non-plain one anywhere gives min_max. A
// result other than ok or a mismatch ends the check at once. In the excluded loop, any subtree
// that holds the name refuses it.
Verdict check_name(const GeneralName& name, const Constraints& constraints) {
    // Where subtrees of the name's form are permitted, one must hold it.
    int found = 0;  // 0 none of its form, 1 of its form, 2 one holds it
    for (const Subtree& subtree : constraints.permitted) {
        if (!constrains(name, subtree)) continue;
        if (!subtree.plain) return Verdict::min_max;
        if (found == 2) continue;
        found = 1;
        const Verdict verdict = match_single(name, subtree.base);
        if (verdict == Verdict::ok) found = 2;
        else if (verdict != Verdict::permitted_violation) return verdict;
    }
    if (found == 1) return Verdict::permitted_violation;
    for (const Subtree& subtree : constraints.excluded) {
        if (!constrains(name, subtree)) continue;
        if (!subtree.plain) return Verdict::min_max;
        const Verdict verdict = match_single(name, subtree.base);
        if (verdict == Verdict::ok) return Verdict::excluded_violation;
        if (verdict != Verdict::permitted_violation) return verdict;
    }
    return Verdict::ok;
}

// The DER must be exactly one SEQUENCE. Its [0] and [1] elements may come in either order. Any
// other element, or a repeat of a list that already holds subtrees, makes the extension
// unreadable.
bool read_constraints(Bytes der, Constraints& out) {
    DerElement sequence;
    if (!whole_element(der, 0x30, sequence)) return false;
    Bytes rest = sequence.contents;
    while (!rest.empty()) {
        DerElement part;
        if (!take_element(rest, part)) return false;
        if (part.tag == 0xA0 && out.permitted.empty()) {
            if (!read_subtrees(part.contents, out.permitted)) return false;
        } else if (part.tag == 0xA1 && out.excluded.empty()) {
            if (!read_subtrees(part.contents, out.excluded)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The subject's attribute values of type emailAddress, each with its string tag;
// false when the subject does not read.
bool subject_emails(Bytes subject, std::vector<DerElement>& out, std::size_t& attributes) {
    DerElement name;
    if (!whole_element(subject, 0x30, name)) return false;
    Bytes rdns = name.contents;
    while (!rdns.empty()) {
        DerElement rdn;
        if (!take_element(rdns, rdn) || rdn.tag != 0x31) return false;
        Bytes entries = rdn.contents;
        while (!entries.empty()) {
            DerElement entry, type, value;
            if (!take_element(entries, entry) || entry.tag != 0x30) return false;
            Bytes parts = entry.contents;
            if (!take_element(parts, type) || type.tag != 0x06 || !take_element(parts, value)) return false;
            // Every attribute of the subject is counted, not only e-mails. A subject with no
            // attributes is then not checked at all, and the count enters the work bound.
            ++attributes;
            if (same(type.contents, email_address)) out.push_back(value);
        }
    }
    return true;
}

}  // namespace

// Only parses. Callers learn whether the extension reads at all, without any names to check.
bool name_constraints_readable(Bytes constraints_der) {
    Constraints constraints;
    return read_constraints(constraints_der, constraints);
}

// The constraints, subject and alternative names are parsed in that order before any matching. An
// empty alternative_names means no such extension.
std::optional<std::string> name_constraints_refusal(Bytes constraints_der, Bytes subject, Bytes alternative_names) {
    Constraints constraints;
    if (!read_constraints(constraints_der, constraints)) return text_of(Verdict::constraint_syntax);

    std::vector<DerElement> emails;
    std::size_t attributes = 0;
    if (!subject_emails(subject, emails, attributes)) return text_of(Verdict::name_syntax);
    std::vector<GeneralName> alternatives;
    if (!alternative_names.empty()) {
        DerElement sequence;
        if (!whole_element(alternative_names, 0x30, sequence)) return text_of(Verdict::name_syntax);
        Bytes rest = sequence.contents;
        while (!rest.empty()) {
            DerElement entry;
            GeneralName name;
            if (!take_element(rest, entry) || !read_general_name(entry, name)) return text_of(Verdict::name_syntax);
            alternatives.push_back(name);
        }
    }
    // OpenSSL's bound on the work one certificate may cause.
    constexpr std::size_t most_checks = std::size_t{1} << 20;
    const std::size_t names = attributes + alternatives.size();
    const std::size_t subtrees = constraints.permitted.size() + constraints.excluded.size();
    // Caps names × subtrees: 1,000 names allow at most 1,048 subtrees (1,048,576 / 1,000). With no
    // names the test is skipped, which also avoids dividing by zero.
    if (names > 0 && subtrees > most_checks / names) return text_of(Verdict::unspecified);

    auto refusal = [](Verdict verdict) -> std::optional<std::string> {
        if (verdict == Verdict::ok) return std::nullopt;
        return text_of(verdict);
    };
    // Each emailAddress value must be an IA5String (0x16); any other string type is refused, not
    // matched.
    if (attributes > 0) {
        // The whole subject DER is checked as one directory name.
        if (auto refused = refusal(check_name({directory, subject, {}}, constraints))) return refused;
        for (const DerElement& value : emails) {
            if (value.tag != 0x16) return text_of(Verdict::name_syntax);
            if (auto refused = refusal(check_name({email, value.contents, {}}, constraints))) return refused;
        }
    }
    for (const GeneralName& name : alternatives)
        if (auto refused = refusal(check_name(name, constraints))) return refused;
    return std::nullopt;
}

}  // namespace tolvane::platform::windows
