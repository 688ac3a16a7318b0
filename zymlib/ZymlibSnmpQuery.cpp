// A one-variable SNMPv1 Get or GetNext of the controller's own agent, through the tunnel.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "CZymlib.h"
#include "Snmp.h"

using namespace zymresult;

namespace {

// RFC 2578 3.5: an OID has at most 128 sub-identifiers; resultOid must hold that many.
constexpr int kMaxOidLength = 128;

}  // namespace

int CZymlib::SnmpQuery(const uint32_t* oid, int& oidLength, const char* community, uint32_t* resultOid,
                       int& valueType, const uint8_t*& value, int& valueLength, bool getRequest) {
    valueType = 0;
    value = nullptr;
    valueLength = 0;
    if (oid == nullptr || resultOid == nullptr || oidLength <= 0 || oidLength > kMaxOidLength) {
        return kInvalidArgument;
    }
    std::string name;
    for (int i = 0; i < oidLength; ++i) {
        if (i > 0) {
            name += '.';
        }
        name += std::to_string(oid[i]);
    }
    auto bindings = std::make_unique<snmp::SNMPSequence>();
    bindings->Push(std::make_unique<snmp::SNMPVariablePair>(
        std::make_unique<snmp::SNMPObjectIdentifier>(name), std::make_unique<snmp::SNMPInteger>(0)));
    snmp::SNMPMessage request(
        0, community != nullptr ? community : "public",
        std::make_unique<snmp::SNMPPDU>(getRequest ? snmp::tag::kGetRequest : snmp::tag::kGetNextRequest, 1,
                                        0, 0, std::move(bindings)));
    snmp::ByteBuffer encoded(kSnmpResponseCapacity);
    request.Encode(encoded);

    uint8_t response[kSnmpResponseCapacity];
    int responseLength = 0;
    int result = SnmpTunnel(encoded.Data(), static_cast<int>(encoded.Length()), response, responseLength);
    if (result != kOk) {
        return result;
    }

    snmp::SNMPMessage answer(response, static_cast<size_t>(responseLength));
    snmp::PduView pdu;
    if (!answer.Valid() || !snmp::ReadPdu(answer.Pdu(), pdu) || pdu.bindings->Count() == 0) {
        return kBadReply;
    }
    // An agent error (noSuchName past the end of the MIB, RFC 1157 4.1.2) carries no value.
    if (pdu.errorStatus != 0) {
        return kNoSuchObject;
    }
    const snmp::SNMPSequence* pair = snmp::AsSequence(pdu.bindings->Child(0));
    const snmp::SNMPObjectIdentifier* resultName = snmp::AsObjectIdentifier(pair->Child(0));
    if (resultName->Count() > static_cast<size_t>(kMaxOidLength)) {
        return kBadReply;
    }
    oidLength = static_cast<int>(resultName->Count());
    std::copy(resultName->SubIdentifiers().begin(), resultName->SubIdentifiers().end(), resultOid);

    const snmp::SNMPObject* item = pair->Child(1);
    valueType = item->Tag();
    m_snmpQueryValue.clear();
    if (const auto* number = dynamic_cast<const snmp::SNMPInteger*>(item)) {
        // INTEGER, Unsigned32 and TimeTicks: 4 bytes in host order.
        int32_t bits = number->Value();
        m_snmpQueryValue.resize(sizeof(bits));
        std::memcpy(m_snmpQueryValue.data(), &bits, sizeof(bits));
        valueLength = sizeof(bits);
    } else if (const auto* text = dynamic_cast<const snmp::SNMPOctetString*>(item)) {
        // OCTET STRING and IpAddress: the bytes, with a zero after them for text users.
        m_snmpQueryValue.assign(text->Bytes(), text->Bytes() + text->Length());
        valueLength = static_cast<int>(text->Length());
    }
    m_snmpQueryValue.push_back(0);
    value = m_snmpQueryValue.data();
    return kOk;
}
