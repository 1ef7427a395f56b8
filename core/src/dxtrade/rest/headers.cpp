/*
 * Builds the header lists the session sends, each from a constant table of name and source pairs.
 * build walks a table in order, drops the entries a predicate rejects, and fills each value either
 * from the table or from the session's values. The start page uses its own eleven-entry table and
 * no session values. The login call and every REST call share the sixteen-entry REST table and
 * differ only in the predicate that filters it.
 */
#include "dxtrade/rest/headers.hpp"

#include <array>

namespace tolvane::dxtrade {
namespace {

// Both tables use these, so the browser-hint, language and encoding headers read the same on a
// page load and on REST calls.
constexpr std::string_view sec_ch_ua = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr std::string_view sec_ch_ua_platform = R"("Linux")";
constexpr std::string_view accept_language = "en-US,en;q=0.9";
constexpr std::string_view accept_encoding = "gzip, deflate, br, zstd";

// Where a value comes from: a fixed text or one of the session's values.
enum class Source { Fixed, Csrf, Tracking, Origin, Referer, Cookie };

// One table row; value is read only for Source::Fixed, so rows of the other sources leave it
// empty.
struct HeaderSpec {
    std::string_view name;
    Source source;
    std::string_view value = {};
};

constexpr std::array start_page_set{
    HeaderSpec{"Accept", Source::Fixed,
               "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
    HeaderSpec{"Accept-Language", Source::Fixed, accept_language},
    HeaderSpec{"Accept-Encoding", Source::Fixed, accept_encoding},
    HeaderSpec{"Sec-CH-UA", Source::Fixed, sec_ch_ua},
    HeaderSpec{"Sec-CH-UA-Mobile", Source::Fixed, "?0"},
    HeaderSpec{"Sec-CH-UA-Platform", Source::Fixed, sec_ch_ua_platform},
    HeaderSpec{"Sec-Fetch-Dest", Source::Fixed, "document"},
    HeaderSpec{"Sec-Fetch-Mode", Source::Fixed, "navigate"},
    HeaderSpec{"Sec-Fetch-Site", Source::Fixed, "none"},
    HeaderSpec{"Sec-Fetch-User", Source::Fixed, "?1"},
    HeaderSpec{"Upgrade-Insecure-Requests", Source::Fixed, "1"},
};

constexpr std::array rest_set{
    HeaderSpec{"Content-Type", Source::Fixed, json_content_type},
    HeaderSpec{"Accept", Source::Fixed, "*/*"},
    HeaderSpec{"Accept-Language", Source::Fixed, accept_language},
    HeaderSpec{"Accept-Encoding", Source::Fixed, accept_encoding},
    HeaderSpec{"X-Requested-With", Source::Fixed, "XMLHttpRequest"},
    HeaderSpec{"X-CSRF-Token", Source::Csrf},
    HeaderSpec{"X-Atmosphere-tracking-id", Source::Tracking},
    HeaderSpec{"Sec-CH-UA", Source::Fixed, sec_ch_ua},
    HeaderSpec{"Sec-CH-UA-Mobile", Source::Fixed, "?0"},
    HeaderSpec{"Sec-CH-UA-Platform", Source::Fixed, sec_ch_ua_platform},
    HeaderSpec{"Sec-Fetch-Dest", Source::Fixed, "empty"},
    HeaderSpec{"Sec-Fetch-Mode", Source::Fixed, "cors"},
    HeaderSpec{"Sec-Fetch-Site", Source::Fixed, "same-origin"},
    HeaderSpec{"Origin", Source::Origin},
    HeaderSpec{"Referer", Source::Referer},
    HeaderSpec{"Cookie", Source::Cookie},
};

// The output keeps the table's order; N is the full table size, so reserve covers the case where
// nothing is filtered out.
template <std::size_t N>
platform::HeaderList build(const std::array<HeaderSpec, N>& specs, const SessionHeaderValues& values,
                           bool (*keep)(const HeaderSpec&)) {
    platform::HeaderList list;
    list.reserve(N);
    for (const HeaderSpec& header : specs) {
        if (!keep(header)) continue;
        std::string value;
        switch (header.source) {
        case Source::Fixed: value = header.value; break;
        case Source::Csrf: value = values.csrf_token; break;
        case Source::Tracking: value = values.tracking_id; break;
        case Source::Origin: value = values.base_url; break;
        // Origin carries the base URL bare, while Referer gets exactly one '/' appended to it.
        case Source::Referer: value = std::string(values.base_url) + "/"; break;
        case Source::Cookie: value = values.cookie; break;
        }
        list.emplace_back(std::string(header.name), std::move(value));
    }
    return list;
}

bool keep_all(const HeaderSpec&) { return true; }
bool without_tracking(const HeaderSpec& header) { return header.source != Source::Tracking; }
// Login drops both the CSRF row and the tracking row, leaving fourteen of the sixteen REST
// headers.
bool login_subset(const HeaderSpec& header) { return header.source != Source::Tracking && header.source != Source::Csrf; }

}  // namespace

platform::HeaderList start_page_headers() { return build(start_page_set, {}, keep_all); }

platform::HeaderList login_headers(std::string_view base_url, std::string_view cookie) {
    // The braces fill SessionHeaderValues in member order: base_url, an empty CSRF token, an empty
    // tracking id, then cookie. The two empty values are never read, because login_subset filters
    // their rows out.
    return build(rest_set, {base_url, {}, {}, cookie}, login_subset);
}

platform::HeaderList rest_header_set(const SessionHeaderValues& values, bool with_tracking_id) {
    return build(rest_set, values, with_tracking_id ? keep_all : without_tracking);
}

}  // namespace tolvane::dxtrade
