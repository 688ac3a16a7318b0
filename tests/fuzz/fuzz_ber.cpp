// The SNMP message decoder: a whole message as the relay and the trap reader take it,
// then every object it holds read and encoded again.
#include <cstddef>
#include <cstdint>

#include "Snmp.h"

using namespace snmp;

namespace {

void Walk(const SNMPObject* object, int depth) {
    if (object == nullptr || depth > kMaxDecodeDepth + 1) {
        return;
    }
    ByteBuffer out(0x10000);
    object->Encode(out);
    if (const SNMPObjectIdentifier* oid = AsObjectIdentifier(object)) {
        oid->Text();
    }
    if (const SNMPSequence* sequence = AsSequence(object)) {
        for (size_t i = 0; i < sequence->Count(); ++i) {
            Walk(sequence->Child(i), depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SNMPMessage message(data, size);
    if (message.Valid()) {
        message.Version();
        message.Community();
        PduView view;
        ReadPdu(message.Pdu(), view);
    }
    Walk(&message, 0);

    // One element at any tag, as the factory sees it.
    Element element;
    if (ReadElement(data, size, 0, element)) {
        if (element.size > size) {
            __builtin_trap();
        }
        Walk(DecodeObject(element.tag, element.content).get(), 0);
    }
    return 0;
}
