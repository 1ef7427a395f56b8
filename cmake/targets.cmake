# The program's layers, lowest first, shared by the program's build and the
# fuzz build. Each layer may use only the layers named after USES.
# Needs TOLVANE_ROOT (the repository) and the packages found by the caller.

# Built-in TLS trust roots: the system bundle is embedded at build time so that
# nothing at run time can widen the set of trusted authorities.
set(TOLVANE_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle embedded as the built-in roots")
if(WIN32)
  configure_file(${TOLVANE_ROOT}/cmake/tls_roots_windows.S.in ${CMAKE_BINARY_DIR}/generated/tls_roots.S @ONLY)
else()
  configure_file(${TOLVANE_ROOT}/cmake/tls_roots.S.in ${CMAKE_BINARY_DIR}/generated/tls_roots.S @ONLY)
endif()
set_property(SOURCE ${CMAKE_BINARY_DIR}/generated/tls_roots.S APPEND PROPERTY OBJECT_DEPENDS ${TOLVANE_CA_BUNDLE})
include(${TOLVANE_ROOT}/cmake/upper_case_table.cmake)
include(${TOLVANE_ROOT}/cmake/layers.cmake)

# Text helpers that know nothing of brokers.
tolvane_layer(text FOLDER core/src/text SOURCES
  core/src/text/debug_text.cpp
  core/src/text/eastern_time.cpp
  core/src/text/epoch_text.cpp
  core/src/text/number_parse.cpp
  core/src/text/number_text.cpp
  core/src/text/upper_case.cpp
  core/src/text/utf8.cpp
  ${UPPER_CASE_TABLE_SOURCE})

# Records, events, the broker interface and state, the error type, the diagnostics sink.
tolvane_layer(domain FOLDER core/src/domain USES text SOURCES
  core/src/domain/debug.cpp
  core/src/domain/diagnostics.cpp
  core/src/domain/error.cpp
  core/src/domain/record_rules.cpp
  core/src/domain/records.cpp
  core/src/domain/state.cpp)

tolvane_layer(json FOLDER core/src/json USES text domain SOURCES
  core/src/json/lenient.cpp
  core/src/json/parse.cpp
  core/src/json/reader.cpp
  core/src/json/writer.cpp)
target_link_libraries(tolvane_json PUBLIC nlohmann_json::nlohmann_json)

# The operating system behind small interfaces: the interfaces and what every
# system shares, then one implementation folder per system.
if(WIN32)
  set(TOLVANE_OS windows)
else()
  set(TOLVANE_OS posix)
endif()
set(PLATFORM_SOURCES
  core/src/platform/credential_store.cpp
  core/src/platform/http_client.cpp
  core/src/platform/http_reply.cpp
  core/src/platform/http_syntax.cpp
  core/src/platform/local_time.cpp
  core/src/platform/tls_roots.cpp
  core/src/platform/websocket.cpp
  core/src/platform/websocket_error.cpp
  # TLS: OpenSSL through Asio on both systems.
  core/src/platform/tls/asio_ssl.cpp
  core/src/platform/tls/http_client_tls.cpp
  core/src/platform/tls/tls_client.cpp
  core/src/platform/tls/tls_verify.cpp
  core/src/platform/tls/websocket_tls.cpp
  core/src/platform/tls/websocket_tls_io.cpp
  ${CMAKE_BINARY_DIR}/generated/tls_roots.S
  core/src/platform/asio/asio_beast.cpp
  core/src/platform/asio/http_client_plain.cpp
  core/src/platform/asio/websocket_plain.cpp)
set(PLATFORM_posix_SOURCES
  core/src/platform/posix/app_data.cpp
  core/src/platform/posix/credential_store.cpp
  core/src/platform/posix/dynamic_library.cpp
  core/src/platform/posix/file_system.cpp
  core/src/platform/posix/local_time.cpp
  core/src/platform/posix/os_error.cpp
  core/src/platform/posix/secret_service.cpp
  core/src/platform/posix/secure_random.cpp
  core/src/platform/posix/socket_quiet.cpp
  core/src/platform/posix/std_streams.cpp)
set(PLATFORM_windows_SOURCES
  core/src/platform/windows/app_data.cpp
  core/src/platform/windows/credential_store.cpp
  core/src/platform/windows/dynamic_library.cpp
  core/src/platform/windows/file_system.cpp
  core/src/platform/windows/local_time.cpp
  core/src/platform/windows/os_error.cpp
  core/src/platform/windows/secure_random.cpp
  core/src/platform/windows/socket_quiet.cpp
  core/src/platform/windows/std_streams.cpp
  core/src/platform/windows/wide_text.cpp)
tolvane_layer(platform FOLDER core/src/platform USES text SOURCES
  ${PLATFORM_SOURCES} ${PLATFORM_${TOLVANE_OS}_SOURCES})
# The Beast WebSocket units and Asio and Beast themselves are the heaviest of the
# build; line tables are enough there.
set_source_files_properties(
  ${TOLVANE_ROOT}/core/src/platform/asio/asio_beast.cpp
  ${TOLVANE_ROOT}/core/src/platform/asio/websocket_plain.cpp
  ${TOLVANE_ROOT}/core/src/platform/tls/asio_ssl.cpp
  ${TOLVANE_ROOT}/core/src/platform/tls/websocket_tls.cpp
  ${TOLVANE_ROOT}/core/src/platform/tls/websocket_tls_io.cpp
  PROPERTIES COMPILE_OPTIONS -g1)
# Asio and Beast are compiled once, in asio/asio_beast.cpp, instead of in every
# unit that uses them. Only this layer includes Boost, so the switch stays private.
target_compile_definitions(tolvane_platform PRIVATE BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
if(WIN32)
  target_link_libraries(tolvane_platform PRIVATE ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto
    tolvane_brotlidec tolvane_zstd advapi32 bcrypt ws2_32 mswsock user32)
else()
  target_link_libraries(tolvane_platform PRIVATE
    Boost::headers ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS})
endif()

tolvane_layer(config FOLDER core/src/config USES text domain platform SOURCES
  core/src/config/defaults.cpp
  core/src/config/load.cpp
  core/src/config/save.cpp
  core/src/config/toml_credentials.cpp
  core/src/config/toml_duplicates.cpp
  core/src/config/toml_error.cpp
  core/src/config/toml_reader.cpp
  core/src/config/toml_text.cpp
  core/src/config/toml_writer.cpp)
target_include_directories(tolvane_config SYSTEM PRIVATE ${TOMLPP_INCLUDE_DIR})
target_compile_definitions(tolvane_config PRIVATE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0)

# Our TWS API client: it knows nothing of the rest but the text helpers. The
# socket has one implementation per system.
set(TWS_posix_SOURCES
  tws/src/tws/socket_posix.cpp)
set(TWS_windows_SOURCES
  tws/src/tws/socket_windows.cpp)
tolvane_layer(tws FOLDER tws/src/tws USES text SOURCES
  tws/src/tws/client.cpp
  tws/src/tws/client_core.cpp
  tws/src/tws/decoder.cpp
  tws/src/tws/encoder.cpp
  tws/src/tws/frame.cpp
  tws/src/tws/queue.cpp
  tws/src/tws/socket.cpp
  ${TWS_${TOLVANE_OS}_SOURCES})
target_link_libraries(tolvane_tws PUBLIC Threads::Threads)
if(WIN32)
  target_link_libraries(tolvane_tws PRIVATE ws2_32)
endif()

tolvane_layer(dxtrade FOLDER core/src/dxtrade USES text domain json platform config SOURCES
  core/src/dxtrade/default_route.cpp
  core/src/dxtrade/dxtrade_connect.cpp
  core/src/dxtrade/record_readers.cpp
  core/src/dxtrade/rest/auth.cpp
  core/src/dxtrade/rest/cookie_jar.cpp
  core/src/dxtrade/rest/headers.cpp
  core/src/dxtrade/rest/reply_json.cpp
  core/src/dxtrade/rest/rest_broker.cpp
  core/src/dxtrade/rest/rest_broker_market_data.cpp
  core/src/dxtrade/rest/rest_broker_search.cpp
  core/src/dxtrade/rest/rest_broker_short_locate.cpp
  core/src/dxtrade/rest/suggest.cpp
  core/src/dxtrade/stream/frames.cpp
  core/src/dxtrade/stream/messages.cpp
  core/src/dxtrade/stream/messages_account.cpp
  core/src/dxtrade/stream/messages_market.cpp
  core/src/dxtrade/stream/messages_short_locate.cpp
  core/src/dxtrade/stream/read_loop.cpp
  core/src/dxtrade/stream/settings.cpp
  core/src/dxtrade/stream/snapshot_gaps.cpp
  core/src/dxtrade/stream/settings_send.cpp
  core/src/dxtrade/stream/to_events.cpp
  core/src/dxtrade/stream/wire.cpp
  core/src/dxtrade/stream/ws_connect.cpp
  core/src/dxtrade/stream/ws_stream.cpp
  core/src/dxtrade/stream/ws_sync.cpp
  core/src/dxtrade/transport_errors.cpp)

tolvane_layer(ibkr FOLDER core/src/ibkr USES text domain config tws SOURCES
  core/src/ibkr/convert.cpp
  core/src/ibkr/fetch.cpp
  core/src/ibkr/ibkr_broker.cpp
  core/src/ibkr/ibkr_connect.cpp
  core/src/ibkr/stream.cpp)
