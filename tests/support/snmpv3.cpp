// SNMPv3 message reading and writing with OpenSSL's digests for the USM keys and MACs.
#include "snmpv3.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace quorvel::test::v3 {
namespace {

// Consumes the next TLV from the front of `in`, so repeated calls walk the fields in wire order.
// The content is copied, so the result does not depend on the datagram staying alive. A TLV with
// another tag gives nullopt, and callers then give up on the whole message.
std::optional<std::string> octets(std::string_view& in) {
  auto tlv = ber::read(in);
  if (!tlv || tlv->tag != ber::OctetString) return std::nullopt;
  return std::string(tlv->content);
}

std::string octetString(std::string_view bytes) { return ber::encode(ber::OctetString, std::string(bytes)); }
std::string integer(int64_t value) { return ber::encode(ber::Integer, ber::integer(value)); }

const EVP_MD* digest(bool sha) { return sha ? EVP_sha1() : EVP_md5(); }

std::string hash(bool sha, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, digest(sha), nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

}  // namespace

// Works from the outside in: each nested SEQUENCE gets its own view, and reading a field moves
// that view forward, so the reads must stay in wire order. Every group of fields is checked before
// it is dereferenced.
std::optional<Message> parse(std::string_view datagram) {
  auto whole = ber::read(datagram);
  if (!whole || whole->tag != ber::Sequence) return std::nullopt;
  std::string_view in = whole->content;
  auto version = ber::readInteger(in);
  auto global = ber::read(in);
  if (!version || *version != 3 || !global || global->tag != ber::Sequence) return std::nullopt;
  Message m;
  std::string_view header = global->content;
  // Declarators in one declaration are initialized left to right, so the id is read before the
  // size. As arguments of one function call their order would not be fixed.
  auto id = ber::readInteger(header), size = ber::readInteger(header);
  auto flags = octets(header);
  auto model = ber::readInteger(header);
  // Requiring exactly one flags octet is what makes the [0] below valid.
  if (!id || !size || !flags || flags->size() != 1 || !model) return std::nullopt;
  m.msgId = *id;
  m.maxSize = *size;
  m.flags = static_cast<uint8_t>((*flags)[0]);
  m.securityModel = *model;
  // The security parameters are BER inside an OCTET STRING, so they are unwrapped twice.
  // `parametersText` and `usm` only view `security`, which has to outlive them.
  auto security = octets(in);
  if (!security) return std::nullopt;
  std::string_view parametersText = *security;
  auto parameters = ber::read(parametersText);
  if (!parameters || parameters->tag != ber::Sequence) return std::nullopt;
  std::string_view usm = parameters->content;
  auto engine = octets(usm);
  auto boots = ber::readInteger(usm), time = ber::readInteger(usm);
  auto user = octets(usm), auth = octets(usm), priv = octets(usm);
  if (!engine || !boots || !time || !user || !auth || !priv) return std::nullopt;
  m.engineId = *engine;
  m.boots = *boots;
  m.time = *time;
  m.user = *user;
  m.authParameters = *auth;
  m.privParameters = *priv;
  // The privacy flag decides the form of the last field: an OCTET STRING, of which only the
  // content is kept, or a plain SEQUENCE, kept with its own tag and length.
  if (m.flags & kPrivFlag) {
    auto encrypted = octets(in);
    if (!encrypted) return std::nullopt;
    m.scopedPdu = *encrypted;
  } else {
    const std::string_view rest = in;
    auto scoped = ber::read(in);
    if (!scoped || scoped->tag != ber::Sequence) return std::nullopt;
    // The read shortened `in`, so the difference in size is what the SEQUENCE took, header
    // included. With 43 bytes before and 3 after, the first 40 are kept, and encode() can append
    // them unchanged.
    m.scopedPdu = std::string(rest.substr(0, rest.size() - in.size()));
  }
  return m;
}

std::string encode(const Message& m) {
  const std::string header = ber::encode(ber::Sequence, integer(m.msgId) + integer(m.maxSize) +
                                                            octetString(std::string(1, static_cast<char>(m.flags))) +
                                                            integer(m.securityModel));
  const std::string usm = ber::encode(ber::Sequence, octetString(m.engineId) + integer(m.boots) + integer(m.time) +
                                                         octetString(m.user) + octetString(m.authParameters) +
                                                         octetString(m.privParameters));
  // A plaintext scoped PDU already starts with its SEQUENCE header; only encrypted bytes still
  // need a wrapper. This mirrors the two branches in parse().
  const std::string scoped = (m.flags & kPrivFlag) ? octetString(m.scopedPdu) : m.scopedPdu;
  return ber::encode(ber::Sequence, integer(3) + header + octetString(usm) + scoped);
}

// The password must not be empty, because its size is the divisor of the index below. The key is
// as long as the digest: 16 bytes for MD5, 20 for SHA-1.
std::string localizedKey(bool sha, std::string_view password, std::string_view engineId) {
  // Ku: the digest of a megabyte of the password repeated; then Kul = H(Ku | engine | Ku).
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), digest(sha), nullptr);
  std::string block(64, '\0');
  size_t at = 0;
  // 16384 blocks of 64 bytes make the megabyte. `at` runs on across blocks: a 17-character
  // password fills the first block with three copies and 13 characters, so the second block starts
  // at index 13. Restarting it for each block would give another key.
  for (size_t done = 0; done < 1048576; done += 64) {
    for (auto& c : block) c = password[at++ % password.size()];
    EVP_DigestUpdate(context.get(), block.data(), block.size());
  }
  unsigned char ku[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), ku, &length);
  const std::string k(reinterpret_cast<char*>(ku), length);
  return hash(sha, k + std::string(engineId) + k);
}

// The digest covers the message with twelve zero bytes in the digest's place, so the message is
// encoded twice. Both fillings have the same length, so no BER length changes and the second
// encoding differs only in those twelve bytes. `key` must come from localizedKey() with the same
// `sha` and the engine's id.
std::string encodeAuthenticated(Message message, bool sha, std::string_view key) {
  message.flags |= kAuthFlag;
  message.authParameters.assign(12, '\0');
  std::string whole = encode(message);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(digest(sha), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(whole.data()),
       whole.size(), mac, &length);
  message.authParameters.assign(reinterpret_cast<char*>(mac), 12);
  return encode(message);
}

// `pdu` must already be encoded, since it is appended as it is. The result fits Message::scopedPdu
// when the privacy flag is clear.
std::string scopedPdu(std::string_view contextEngineId, std::string_view pdu) {
  return ber::encode(ber::Sequence, octetString(contextEngineId) + octetString("") + std::string(pdu));
}

std::optional<int32_t> requestIdOf(std::string_view scoped) {
  auto sequence = ber::read(scoped);
  if (!sequence || sequence->tag != ber::Sequence) return std::nullopt;
  std::string_view in = sequence->content;
  // Each call consumes one string, so this steps over the context engine id and the context name
  // to reach the PDU.
  if (!octets(in) || !octets(in)) return std::nullopt;
  // The PDU's tag is not compared, so requests, responses and reports are all read the same way:
  // the first INTEGER inside is taken as the id.
  auto pdu = ber::read(in);
  if (!pdu) return std::nullopt;
  std::string_view body = pdu->content;
  auto id = ber::readInteger(body);
  if (!id) return std::nullopt;
  return static_cast<int32_t>(*id);
}

std::string reportPdu(int32_t requestId, const Oid& counter, uint32_t value) {
  const std::string binding =
      ber::encode(ber::Sequence, ber::encode(ber::ObjectId, ber::oid(counter)) +
                                     ber::encode(ber::Counter32, ber::unsignedInteger(value)));
  // The two zeros are the error status and error index. The single binding gets a second SEQUENCE
  // around it because a PDU holds a list of bindings.
  return ber::encode(kReportPdu, integer(requestId) + integer(0) + integer(0) + ber::encode(ber::Sequence, binding));
}

}  // namespace quorvel::test::v3
