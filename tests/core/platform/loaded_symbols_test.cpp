// The functions the program finds with the loader are declared by hand; here they
// are held against the libraries' own headers, so a wrong parameter, width or
// layout fails the build instead of a call at run time. Nothing is linked.
#include "platform/http_decode.hpp"
#include "platform/posix/secret_library.hpp"

#include <brotli/decode.h>
#include <libsecret/secret.h>
#include <zstd.h>

#include <cstddef>
#include <type_traits>

namespace {

namespace ours = tolvane::platform;
using ours::http_detail::Brotli;
using ours::http_detail::Zstd;

// An empty holder for a type pack, so SameList can take two parameter lists as two separate
// template arguments.
template <class... T>
struct List {};

// Whether a type as we declare it stands for the header's: the same type, or a
// stand-in paired with it below, through pointers, const and signatures.
template <class Ours, class Real>
struct Same : std::is_same<Ours, Real> {};

// Any pair that is not two Lists of equal length is unequal, so a declared function with one
// parameter more or fewer fails here.
template <class OursList, class RealList>
struct SameList : std::false_type {};
// Equal-length lists match when each position pairs under Same; the fold over two empty packs is
// true, so two functions without parameters match.
template <class... O, class... R>
    requires(sizeof...(O) == sizeof...(R))
struct SameList<List<O...>, List<R...>> : std::bool_constant<(Same<O, R>::value && ...)> {};

// Pointers match when their pointees do, which lets a pointer to one of our types match a pointer
// to the header's through the explicit pairs below.
template <class O, class R>
struct Same<O*, R*> : Same<O, R> {};
// const is peeled only when both sides have it; const on one side alone falls to the plain is_same
// and fails, so a dropped const in a declaration is caught.
template <class O, class R>
struct Same<const O, const R> : Same<O, R> {};
// Function types match on return type and on the parameter lists. decltype of a function address
// is a pointer to function, which the pointer case reduces to this one.
template <class O, class R, class... OA, class... RA>
struct Same<O(OA...), R(RA...)> : std::bool_constant<Same<O, R>::value && SameList<List<OA...>, List<RA...>>::value> {};

template <class Ours, class Real>
constexpr bool same = Same<Ours, Real>::value;

// Opaque types: only ever pointed to.
template <>
struct Same<Brotli::Result, BrotliDecoderResult> : std::bool_constant<sizeof(Brotli::Result) == sizeof(BrotliDecoderResult)> {};
// This pair, like the other true_type rows, checks neither size nor members, so a signature
// passing these pointers matches on the name pairing alone.
template <>
struct Same<ours::http_detail::BrotliDecoderState, BrotliDecoderState> : std::true_type {};
// Lets a void pointer in our Zstd declarations match a ZSTD_DCtx pointer in the header.
template <>
struct Same<void, ZSTD_DCtx> : std::true_type {};
template <>
struct Same<ours::GHashTable, GHashTable> : std::true_type {};
template <>
struct Same<ours::SecretValue, SecretValue> : std::true_type {};
// void is paired with SecretSchema, GCancellable, SecretService and SecretItem alike, so these
// rows do not tell one of these handles from another.
template <>
struct Same<void, SecretSchema> : std::true_type {};
template <>
struct Same<void, GCancellable> : std::true_type {};
template <>
struct Same<void, SecretService> : std::true_type {};
template <>
struct Same<void, SecretItem> : std::true_type {};

// Enumerations passed as int.
template <>
struct Same<int, BrotliDecoderErrorCode> : std::bool_constant<sizeof(BrotliDecoderErrorCode) == sizeof(int)> {};
// We declare these enum parameters as int. The pair holds when the enum has int's size, so the int
// we pass has the width the library reads.
template <>
struct Same<int, SecretSearchFlags> : std::bool_constant<sizeof(SecretSearchFlags) == sizeof(int)> {};
template <>
struct Same<int, ZSTD_dParameter> : std::bool_constant<sizeof(ZSTD_dParameter) == sizeof(int)> {};

// Records the library reads or writes: the same members at the same places.
template <>
struct Same<Zstd::InBuffer, ZSTD_inBuffer>
    : std::bool_constant<sizeof(Zstd::InBuffer) == sizeof(ZSTD_inBuffer) &&
                         offsetof(Zstd::InBuffer, src) == offsetof(ZSTD_inBuffer, src) &&
                         offsetof(Zstd::InBuffer, size) == offsetof(ZSTD_inBuffer, size) &&
                         offsetof(Zstd::InBuffer, pos) == offsetof(ZSTD_inBuffer, pos) &&
                         same<decltype(Zstd::InBuffer::src), decltype(ZSTD_inBuffer::src)> &&
                         same<decltype(Zstd::InBuffer::size), decltype(ZSTD_inBuffer::size)> &&
                         same<decltype(Zstd::InBuffer::pos), decltype(ZSTD_inBuffer::pos)>> {};
// Size catches extra members or trailing padding, offsets catch reordering, and member types catch
// width, so a size declared narrower than size_t fails.
template <>
struct Same<Zstd::OutBuffer, ZSTD_outBuffer>
    : std::bool_constant<sizeof(Zstd::OutBuffer) == sizeof(ZSTD_outBuffer) &&
                         offsetof(Zstd::OutBuffer, dst) == offsetof(ZSTD_outBuffer, dst) &&
                         offsetof(Zstd::OutBuffer, size) == offsetof(ZSTD_outBuffer, size) &&
                         offsetof(Zstd::OutBuffer, pos) == offsetof(ZSTD_outBuffer, pos) &&
                         same<decltype(Zstd::OutBuffer::dst), decltype(ZSTD_outBuffer::dst)> &&
                         same<decltype(Zstd::OutBuffer::size), decltype(ZSTD_outBuffer::size)> &&
                         same<decltype(Zstd::OutBuffer::pos), decltype(ZSTD_outBuffer::pos)>> {};
// The library writes this record and our code reads domain, code and message from it, so each must
// sit at the header's offset with a matching type.
template <>
struct Same<ours::GError, GError>
    : std::bool_constant<sizeof(ours::GError) == sizeof(GError) &&
                         offsetof(ours::GError, domain) == offsetof(GError, domain) &&
                         offsetof(ours::GError, code) == offsetof(GError, code) &&
                         offsetof(ours::GError, message) == offsetof(GError, message) &&
                         same<decltype(ours::GError::domain), decltype(GError::domain)> &&
                         same<decltype(ours::GError::code), decltype(GError::code)> &&
                         same<decltype(ours::GError::message), decltype(GError::message)>> {};

// Only data is compared by type; next and prev, whose types point to each side's own GList, are
// checked by position alone.
template <>
struct Same<ours::GList, GList>
    : std::bool_constant<sizeof(ours::GList) == sizeof(GList) && offsetof(ours::GList, data) == offsetof(GList, data) &&
                         offsetof(ours::GList, next) == offsetof(GList, next) &&
                         offsetof(ours::GList, prev) == offsetof(GList, prev) &&
                         same<decltype(ours::GList::data), decltype(GList::data)>> {};

// Compares enumerators by their int value, so each named Brotli result must carry the header's
// number and not merely exist under a similar name.
constexpr bool same_value(Brotli::Result ours, BrotliDecoderResult real) { return static_cast<int>(ours) == static_cast<int>(real); }
static_assert(same_value(Brotli::Error, BROTLI_DECODER_RESULT_ERROR) &&
              same_value(Brotli::Success, BROTLI_DECODER_RESULT_SUCCESS) &&
              same_value(Brotli::NeedsMoreInput, BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) &&
              same_value(Brotli::NeedsMoreOutput, BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT));
// Each pointer our Brotli table holds is compared with the address of the header's function:
// return type, parameter count and every parameter through the pairs above.
static_assert(same<decltype(Brotli::create), decltype(&BrotliDecoderCreateInstance)>);
static_assert(same<decltype(Brotli::destroy), decltype(&BrotliDecoderDestroyInstance)>);
static_assert(same<decltype(Brotli::decompress_stream), decltype(&BrotliDecoderDecompressStream)>);
static_assert(same<decltype(Brotli::error_code), decltype(&BrotliDecoderGetErrorCode)>);
static_assert(same<decltype(Brotli::error_string), decltype(&BrotliDecoderErrorString)>);

// The parameter number we pass to set_parameter must equal the header's enumerator, since the
// library reads it as an int.
static_assert(Zstd::window_log_max == ZSTD_d_windowLogMax);
static_assert(same<decltype(Zstd::create), decltype(&ZSTD_createDCtx)>);
static_assert(same<decltype(Zstd::destroy), decltype(&ZSTD_freeDCtx)>);
static_assert(same<decltype(Zstd::set_parameter), decltype(&ZSTD_DCtx_setParameter)>);
static_assert(same<decltype(Zstd::decompress_stream), decltype(&ZSTD_decompressStream)>);
static_assert(same<decltype(Zstd::is_error), decltype(&ZSTD_isError)>);
static_assert(same<decltype(Zstd::error_name), decltype(&ZSTD_getErrorName)>);

using Secret = ours::SecretLibrary;
// hash_table_new takes these two callback types, and str_hash and str_equal are passed to it, so
// both typedefs are checked before the functions.
static_assert(same<ours::GHashFunc, GHashFunc> && same<ours::GEqualFunc, GEqualFunc>);
static_assert(same<decltype(Secret::hash_table_new), decltype(&g_hash_table_new)>);
static_assert(same<decltype(Secret::hash_table_insert), decltype(&g_hash_table_insert)>);
static_assert(same<decltype(Secret::hash_table_unref), decltype(&g_hash_table_unref)>);
static_assert(same<decltype(Secret::str_hash), decltype(&g_str_hash)>);
static_assert(same<decltype(Secret::str_equal), decltype(&g_str_equal)>);
static_assert(same<decltype(Secret::error_free), decltype(&g_error_free)>);
static_assert(same<decltype(Secret::value_new), decltype(&secret_value_new)>);
static_assert(same<decltype(Secret::value_get), decltype(&secret_value_get)>);
static_assert(same<decltype(Secret::value_unref), decltype(&secret_value_unref)>);
static_assert(same<decltype(Secret::storev_binary_sync), decltype(&secret_password_storev_binary_sync)>);
static_assert(same<decltype(Secret::lookupv_binary_sync), decltype(&secret_password_lookupv_binary_sync)>);
static_assert(same<decltype(Secret::cancellable_new), decltype(&g_cancellable_new)>);
static_assert(same<decltype(Secret::cancellable_cancel), decltype(&g_cancellable_cancel)>);
static_assert(same<decltype(Secret::object_ref), decltype(&g_object_ref)>);
static_assert(same<decltype(Secret::object_unref), decltype(&g_object_unref)>);
static_assert(same<decltype(Secret::list_free), decltype(&g_list_free)>);
static_assert(same<decltype(Secret::service_search_sync), decltype(&secret_service_search_sync)>);
static_assert(same<decltype(Secret::item_get_locked), decltype(&secret_item_get_locked)>);
// The flag we pass to service_search_sync is compared as a number with the header's
// SECRET_SEARCH_ALL.
static_assert(ours::secret_search_all == SECRET_SEARCH_ALL);

}  // namespace
