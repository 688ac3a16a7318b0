#include "ZymInterface.h"

// The base transport moves nothing; each attachment overrides what it supports.
int ZymInterface::WriteChunk(ZymIoRequest&) {
    return 0;
}
int ZymInterface::ReadChunk(ZymIoRequest&) {
    return 0;
}
int ZymInterface::Transact(ZymIoRequest&) {
    return 0;
}
