// Asio's OpenSSL layer, compiled once for the whole program (see asio_beast.cpp).
#include <boost/asio/ssl/impl/src.hpp>
