"""Content encodings for the simulated servers' replies: gzip from Python,
brotli and zstd through the machine's own encoders (libbrotlienc, libzstd),
which Debian's Python modules do not wrap."""

import ctypes
import gzip

_libraries = {}


def _library(name):
    if name not in _libraries:
        _libraries[name] = ctypes.CDLL(name)
    return _libraries[name]


def _brotli(data):
    library = _library("libbrotlienc.so.1")
    library.BrotliEncoderMaxCompressedSize.restype = ctypes.c_size_t
    size = ctypes.c_size_t(library.BrotliEncoderMaxCompressedSize(ctypes.c_size_t(len(data))))
    out = ctypes.create_string_buffer(size.value)
    # Quality 5, a 4 MiB window, generic mode.
    if not library.BrotliEncoderCompress(5, 22, 0, ctypes.c_size_t(len(data)), data, ctypes.byref(size), out):
        raise RuntimeError("brotli encoder failed")
    return out.raw[:size.value]


def _zstd(data):
    library = _library("libzstd.so.1")
    library.ZSTD_compressBound.restype = ctypes.c_size_t
    library.ZSTD_compress.restype = ctypes.c_size_t
    library.ZSTD_isError.restype = ctypes.c_uint
    capacity = library.ZSTD_compressBound(ctypes.c_size_t(len(data)))
    out = ctypes.create_string_buffer(capacity)
    size = library.ZSTD_compress(out, ctypes.c_size_t(capacity), data, ctypes.c_size_t(len(data)), 3)
    if library.ZSTD_isError(ctypes.c_size_t(size)):
        raise RuntimeError("zstd encoder failed")
    return out.raw[:size]


ENCODERS = {"gzip": gzip.compress, "br": _brotli, "zstd": _zstd}


def encode(data: bytes, coding: str) -> bytes:
    return ENCODERS[coding](data)
