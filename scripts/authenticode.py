# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
"""The Authenticode signature of a signed Windows program, read from its
own structure and checked against a program rebuilt from source.

A signed program is judged as every other release file is: made again and
compared byte for byte. From the rebuilt program and the parts of the
downloaded signature only a key holder can make (the signer's signature
value and what it covers, the signed content and attributes; the timestamp
token), the certificate table is written again, in DER, as the release's
signing step writes it with each osslsigncode it supports, the rebuilt
program is signed with it, and the result must be the downloaded program.
So nothing the signer did not sign gets in but a timestamp, and that only as
DER, with one signer, its authority's certificates and nothing unsigned.
The parts are taken only once they hold: the signature verifies with the
certificate release-keys names (never picked by name or serial), its
digests are the rebuilt program's, and a timestamp is by an authority
release-keys names, over this signature. Nothing here trusts the system's
certificate store or the certificates a signature carries: only the
fingerprints given, of the signers and of the issuers' certificates above
them that a signature may carry."""

import datetime
import hashlib
import struct

from asn1crypto import algos, cms, core, tsp
from cryptography import x509 as crypto_x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_TIME = "1.2.840.113549.1.9.5"
UNSIGNED_KINDS = {
    "1.3.6.1.4.1.311.2.4.1": "a nested signature",
    "1.2.840.113549.1.9.6": "a countersignature",
}
HASHES = {"sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


class Refused(Exception):
    """Why a signed program is not the rebuilt one, properly signed."""


class NotTheProgram(Refused):
    """Why a signed program is not the rebuilt one with a signature
    appended, whatever the signature."""


def _pe_fields(data):
    """Offsets of the PE checksum and of the certificate table's entry."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise NotTheProgram("it is not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise NotTheProgram("it is not a Windows program")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, 0)
    if directories == optional:
        raise NotTheProgram("it is not a Windows program")
    return optional + 64, directories + 4 * 8


def pe_checksum(data, field):
    total = 0
    padded = data[:field] + b"\0\0\0\0" + data[field + 4 :]
    if len(padded) % 2:
        padded += b"\0"
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + len(data)) & 0xFFFFFFFF


def _appended_table(signed, unsigned):
    """The certificate table of SIGNED, where SIGNED is UNSIGNED with a
    table appended as a signature is; otherwise NotTheProgram, saying what.
    Whether the table is the one the signing writes is judged later, by
    writing it again."""
    field, entry = _pe_fields(signed)
    if struct.unpack_from("<II", unsigned, entry) != (0, 0):
        raise Refused("the rebuilt program is signed already")
    offset, size = struct.unpack_from("<II", signed, entry)
    if size == 0:
        raise NotTheProgram("it is not signed")
    end = len(unsigned)
    if offset != (end + 7) // 8 * 8 or offset + size != len(signed):
        raise NotTheProgram("its signature is not appended to the rebuilt program as a signature is")
    same = slice(0, field), slice(field + 4, entry), slice(entry + 8, end)
    if any(signed[part] != unsigned[part] for part in same) or any(signed[end:offset]):
        raise NotTheProgram("its bytes are not the rebuilt program's")
    return signed[offset:]


def sign(unsigned, der):
    """UNSIGNED with the signature DER attached as osslsigncode attaches it:
    zeros to a multiple of eight bytes, a WIN_CERTIFICATE of revision 2.0 and
    type PKCS#7 holding DER and zeros to a multiple of eight bytes again, the
    certificate table's entry and the PE checksum set."""
    field, entry = _pe_fields(unsigned)
    offset = (len(unsigned) + 7) // 8 * 8
    size = (8 + len(der) + 7) // 8 * 8
    table = struct.pack("<IHH", size, 0x0200, 0x0002) + der
    data = bytearray(unsigned + bytes(offset - len(unsigned)) + table + bytes(size - len(table)))
    struct.pack_into("<II", data, entry, offset, size)
    struct.pack_into("<I", data, field, pe_checksum(data, field))
    return bytes(data)


def _program_digest(unsigned):
    """The Authenticode hash the signature of UNSIGNED must hold: that of the
    program padded as signing pads it, whatever table follows."""
    return pe_digest(unsigned + bytes(-len(unsigned) % 8), "sha256")


def pe_digest(data, algorithm):
    """The Authenticode hash of a signed program: all of it but the
    checksum, the certificate table's entry and the table itself."""
    field, entry = _pe_fields(data)
    offset, size = struct.unpack_from("<II", data, entry)
    if size == 0:
        offset = len(data)
    digest = hashlib.new(algorithm)
    for part in data[:field], data[field + 4 : entry], data[entry + 8 : offset], data[offset + size :]:
        digest.update(part)
    return digest.digest()


def fingerprint(cert):
    return hashlib.sha256(cert.dump()).hexdigest().upper()


def subject(cert):
    return crypto_x509.load_der_x509_certificate(cert.dump()).subject.rfc4514_string()


def _verify(cert, signature, data, hash_name):
    """Whether SIGNATURE over DATA verifies with CERT's public key."""
    key = crypto_x509.load_der_x509_certificate(cert.dump()).public_key()
    algorithm = HASHES[hash_name]()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, data, padding.PKCS1v15(), algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature, data, ec.ECDSA(algorithm))
        else:
            return False
    except InvalidSignature:
        return False
    return True


def _issued(issuer, cert):
    """Whether ISSUER's key signed CERT."""
    if cert.issuer != issuer.subject:
        return False
    hash_name = cert["signature_algorithm"].hash_algo
    if hash_name not in HASHES:
        return False
    return _verify(issuer, cert["signature_value"].native, cert["tbs_certificate"].dump(), hash_name)


# How deep a signature's values may nest. The signing's own, a timestamp
# and its certificates included, nest about twenty deep; one nested far
# deeper is no signature the release's signing writes, and reading it
# value by value would exhaust the reader before saying so.
DEEPEST = 64


def _within_depth(depth):
    """Refuses a value nested deeper than DEEPEST, as no signature is."""
    if depth > DEEPEST:
        raise Refused(f"its signature does not parse (values nested more than {DEEPEST} deep)")


class _Value:
    """One BER value as read from a download: its tag, its header (tag and
    length as written), its contents and, when constructed, its parts,
    nested no deeper than DEEPEST (DEPTH is its own)."""

    def __init__(self, data, at, limit, depth=1):
        _within_depth(depth)
        if at + 2 > limit:
            raise Refused("its signature is cut short")
        self.tag = data[at]
        if self.tag & 0x1F == 0x1F:
            raise Refused("its signature does not parse (a tag of more than one byte)")
        first, start = data[at + 1], at + 2
        self.parts = None
        if first == 0x80:  # indefinite: parts up to two zero bytes
            if not self.tag & 0x20:
                raise Refused("its signature does not parse (an indefinite length on a primitive value)")
            self.parts, end = [], start
            while data[end : end + 2] != b"\0\0":
                if end + 2 > limit:
                    raise Refused("its signature is cut short")
                self.parts.append(_Value(data, end, limit, depth + 1))
                end = self.parts[-1].end
            self.header, self.contents, self.end = data[at:start], data[start:end], end + 2
            return
        length = first
        if first > 0x80:
            count = first & 0x7F
            if count > 4 or start + count > limit:
                raise Refused("its signature does not parse (a length of more than four bytes)")
            length, start = int.from_bytes(data[start : start + count], "big"), start + count
        self.end = start + length
        if self.end > limit:
            raise Refused("its signature is cut short")
        self.header, self.contents = data[at:start], data[start : self.end]
        if self.tag & 0x20:
            self.parts, part = [], start
            while part < self.end:
                self.parts.append(_Value(data, part, self.end, depth + 1))
                part = self.parts[-1].end

    def der(self):
        """The value again in DER's lengths."""
        if self.parts is None:
            return _tlv(self.tag, self.contents)
        return _tlv(self.tag, b"".join(part.der() for part in self.parts))


def _tlv(tag, contents):
    count = len(contents)
    if count < 0x80:
        return bytes([tag, count]) + contents
    length = count.to_bytes((count.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + contents


class _Written:
    """One value of the signature as the signing writes it, with what it is
    in plain words, to say what differs: built of PARTS, or, where PARTS is
    None, the whole value DER."""

    def __init__(self, what, tag, parts=None, der=None, should=None):
        self.what, self.tag, self.parts, self.should = what, tag, parts, should
        self._der = der

    def der(self):
        if self.parts is None:
            return self._der
        return _tlv(self.tag, b"".join(part.der() for part in self.parts))


def _whole(what, der, should=None):
    return _Written(what, der[0], der=der, should=should)


def _oid(what, dotted, should=None):
    return _whole(what, core.ObjectIdentifier(dotted).dump(), should)


def _algorithm(what, dotted, parameters=True):
    """An AlgorithmIdentifier: the OID, and NULL for parameters unless
    PARAMETERS is false (absent)."""
    parts = [_oid(what, dotted, "the release's signing writes")]
    if parameters:
        parts.append(_whole(f"the parameters of {what}", core.Null().dump(), "NULL"))
    return _Written(what, 0x30, parts)


def _first_difference(got, want, what):
    """Where GOT, read from the download, is not WANT, as the signing writes
    it, in plain words; None where they are the same bytes."""
    what = want.what or what
    should = want.should or "the release's signing writes"
    if got.tag != want.tag:
        return f"in {what}, a value of another kind than {should}"
    if want.parts is None:
        if got.header + got.contents == want.der():
            return None
        if got.der() == want.der():
            return f"in {what}, a length not written in DER"
        return f"in {what}, another value than {should}"
    parts = got.parts or []
    for got_part, want_part in zip(parts, want.parts):
        said = _first_difference(got_part, want_part, what)
        if said:
            return said
    if len(parts) != len(want.parts):
        return f"in {what}, {len(parts)} entries where the release's signing writes {len(want.parts)}"
    if got.header + got.contents != want.der():
        return f"in {what}, a length not written in DER"
    return None


def _der_again(what, der):
    """DER as read, checked to be DER as it re-encodes."""
    value = _Value(der, 0, len(der))
    if value.end != len(der) or value.der() != der:
        raise Refused(f"{what} is not DER as it re-encodes")
    return der


def _certificates(signed_data, what):
    """The X.509 certificates SIGNED_DATA carries, each once, in the order
    it first carries them; a certificate of another kind is refused."""
    certs = []
    for choice in signed_data["certificates"] or []:
        if choice.name != "certificate":
            raise Refused(f"{what} carries a certificate of another kind than X.509")
        if all(cert.dump() != choice.chosen.dump() for cert in certs):
            certs.append(choice.chosen)
    return certs


def _the_signer(signed_data, what):
    infos = signed_data["signer_infos"]
    if len(infos) != 1:
        raise Refused(f"{what} has {len(infos)} signers, not one")
    if not isinstance(signed_data["crls"], core.Void):
        raise Refused(f"{what} carries revocation lists, which the release's signing adds none of")
    return infos[0]


def _signed_attributes(info, what):
    """The signed attributes' contents, and the DER the signature is over:
    the attributes as a SET, not as the [0] they are stored as."""
    attrs = info["signed_attrs"]
    if not attrs:
        raise Refused(f"{what} has no signed attributes")
    contents = attrs.contents
    return contents, _tlv(0x31, contents)


def _signer_certificate(info, certs, signed_der, hash_name, named, issuers, what):
    """The one carried certificate whose key verifies the signature over
    SIGNED_DER; where NAMED is not empty, its fingerprint must be among
    them, and that of each certificate above it among ISSUERS. Returns it
    and its chain among the other certificates carried, each of which must
    be in it."""
    signature = info["signature"].native
    verifying = [c for c in certs if _verify(c, signature, signed_der, hash_name)]
    sid = info["sid"]
    named_by_sid = [
        c
        for c in certs
        if sid.name == "issuer_and_serial_number"
        and c.issuer == sid.chosen["issuer"]
        and c.serial_number == sid.chosen["serial_number"].native
    ]
    if not verifying:
        if len(named_by_sid) == 1:
            signer = named_by_sid[0]
            raise Refused(f'{what} does not verify with the key of "{subject(signer)}" (SHA-256 {fingerprint(signer)})')
        raise Refused(f"{what} does not verify with the key of any certificate it carries")
    # Two certificates of one key: the one its identifier names.
    signer = next((c for c in verifying if any(c is n for n in named_by_sid)), verifying[0])
    if named and fingerprint(signer) not in named:
        raise Refused(f'{what} is by "{subject(signer)}" (SHA-256 {fingerprint(signer)}), which release-keys does not name')
    chain = [signer]
    rest = [c for c in certs if c is not signer]
    while rest:
        issuer = next((c for c in rest if _issued(c, chain[-1]) and c.dump() != chain[-1].dump()), None)
        if issuer is None:
            raise Refused(f'{what} carries the certificate "{subject(rest[0])}", which is not in its signer\'s chain')
        chain.append(issuer)
        rest.remove(issuer)
    # That a certificate's key verifies the one below it says nothing of
    # the certificate itself: anyone can write one of an issuer's name and
    # key, holding what they like, and nothing checks the topmost's
    # signature. Only those release-keys names are the issuers'.
    for cert in chain[1:] if named else []:
        if fingerprint(cert) not in issuers:
            raise Refused(
                f'{what} carries the certificate "{subject(cert)}" (SHA-256 {fingerprint(cert)}) above its signer\'s,'
                " which release-keys does not name as an issuer's"
            )
    return chain


def _value_as_read(attrs, kind):
    """The one value of the attribute KIND in ATTRS, as the bytes read: the
    reader, asked for a value's bytes, writes it again, sorting the sets
    inside it (a timestamp's certificates among them)."""
    return next(attr["values"].contents for attr in attrs if attr["type"].dotted == kind)


def _attributes(attrs):
    found = {}
    for attr in attrs or []:
        kind = attr["type"].dotted
        if kind in found or len(attr["values"]) != 1:
            raise Refused(f"an attribute {kind} appears more than once")
        found[kind] = attr["values"][0]
    return found


def _issuer_and_serial(what, cert):
    """The signer's identifier, as written from its certificate."""
    tbs = cert["tbs_certificate"]
    return _Written(what, 0x30, [_whole(what, tbs["issuer"].dump()), _whole(what, tbs["serial_number"].dump())])


ECDSA_WITH = {"sha256": "1.2.840.10045.4.3.2", "sha384": "1.2.840.10045.4.3.3", "sha512": "1.2.840.10045.4.3.4"}
RSA_WITH = {"sha256": "1.2.840.113549.1.1.11", "sha384": "1.2.840.113549.1.1.12", "sha512": "1.2.840.113549.1.1.13"}
RSA_ENCRYPTION = "1.2.840.113549.1.1.1"


def _signature_algorithm(what, cert, hash_name, taken=None):
    """The signatureAlgorithm a signature by CERT's key is written with: for
    RSA, the key's own, rsaEncryption with NULL, as osslsigncode writes it,
    or, for a timestamp whose TAKEN names it, sha*WithRSAEncryption of its
    digest; for ECDSA, ecdsa-with-SHA* with no parameters."""
    if cert.public_key.algorithm == "ec":
        return _algorithm(what, ECDSA_WITH[hash_name], parameters=False)
    return _algorithm(what, RSA_WITH[hash_name] if taken == RSA_WITH[hash_name] else RSA_ENCRYPTION)


def _algorithm_parameters(algorithm):
    """Whether an AlgorithmIdentifier read has parameters; either way is
    written, NULL or none, and anything else differs."""
    der = _tlv(0x30, algorithm.contents)
    return len(_Value(der, 0, len(der)).parts) != 1


def _timestamp(token, signature, named, issuers, what="its timestamp"):
    """The time of an RFC 3161 timestamp TOKEN (its bytes as read) over
    SIGNATURE, its authority, and the token written again as it must be: in
    DER, one signer, the authority's certificates, nothing unsigned."""
    der = _der_again(what, token)
    token = cms.ContentInfo.load(der)
    if token["content_type"].native != "signed_data":
        raise Refused(f"{what} is not signed data")
    data = token["content"]
    info = _the_signer(data, what)
    content = data["encap_content_info"]
    if content["content_type"].native != "tst_info":
        raise Refused(f"{what} holds no timestamp")
    raw = content["content"].contents
    tst = tsp.TSTInfo.load(raw)
    if _attributes(info["unsigned_attrs"]):
        raise Refused(f"{what} carries unsigned attributes")
    hash_name = info["digest_algorithm"]["algorithm"].native
    if hash_name not in HASHES:
        raise Refused(f"{what} uses the digest {hash_name}")
    attrs_contents, attrs_der = _signed_attributes(info, what)
    chain = _signer_certificate(info, _certificates(data, what), attrs_der, hash_name, named, issuers, what)
    authority = chain[0]
    carried = _as_the_authority_lists(data)
    attrs = _attributes(info["signed_attrs"])
    if attrs.get(MESSAGE_DIGEST) is None or attrs[MESSAGE_DIGEST].native != hashlib.new(hash_name, raw).digest():
        raise Refused(f"{what}'s signed digest is not that of its content")
    imprint = tst["message_imprint"]
    imprint_hash = imprint["hash_algorithm"]["algorithm"].native
    if imprint_hash not in HASHES or imprint["hashed_message"].native != hashlib.new(imprint_hash, signature).digest():
        raise Refused(f"{what} is not over this signature")
    digest_oid = info["digest_algorithm"]["algorithm"].dotted
    with_parameters = _algorithm_parameters(info["digest_algorithm"])
    written = _Written(
        what,
        0x30,
        [
            _oid(f"{what}'s content type", "1.2.840.113549.1.7.2"),
            _Written(
                what,
                0xA0,
                [
                    _Written(
                        f"{what}'s signed data",
                        0x30,
                        [
                            _whole(f"{what}'s signed data's version", core.Integer(3).dump()),
                            _Written(f"{what}'s digest algorithms", 0x31, [_algorithm(f"{what}'s digest algorithm", digest_oid, with_parameters)]),
                            _Written(
                                f"{what}'s content",
                                0x30,
                                [
                                    _oid(f"{what}'s content type", "1.2.840.113549.1.9.16.1.4"),
                                    _Written(f"{what}'s content", 0xA0, [_whole(f"{what}'s content", core.OctetString(raw).dump())]),
                                ],
                            ),
                            _Written(
                                f"the certificates {what} carries",
                                0xA0,
                                [_whole(f"the certificates {what} carries", cert.dump(), "its authority's") for cert in carried],
                            ),
                            _Written(
                                f"{what}'s signers",
                                0x31,
                                [
                                    _Written(
                                        f"{what}'s signer",
                                        0x30,
                                        [
                                            # Named by issuer and serial number, as the
                                            # authorities release-keys names do.
                                            _whole(f"{what}'s signer's version", core.Integer(1).dump()),
                                            _issuer_and_serial(f"{what}'s signer's issuer and serial number", authority),
                                            _algorithm(f"{what}'s signer's digest algorithm", digest_oid, with_parameters),
                                            _whole(f"{what}'s signed attributes", _tlv(0xA0, attrs_contents)),
                                            _signature_algorithm(
                                                f"{what}'s signer's signature algorithm",
                                                authority,
                                                hash_name,
                                                info["signature_algorithm"]["algorithm"].dotted,
                                            ),
                                            _whole(f"{what}'s signature value", core.OctetString(info["signature"].native).dump()),
                                        ],
                                    )
                                ],
                            ),
                        ],
                    )
                ],
            ),
        ],
    )
    return tst["gen_time"].native, authority, written


def _as_the_authority_lists(signed_data):
    """The certificates a timestamp carries, in its order and as often as
    it carries them. The authority, not the publisher, chooses how it lists
    them (its own certificate, say, then a chain file's, root first or its
    own again), and nothing signs that choice; each certificate has been
    found its own or an issuer's above it that release-keys names, and that
    is all it may carry."""
    return [choice.chosen for choice in signed_data["certificates"]]


# The two ways the signing step's osslsigncode orders the certificates it
# carries, from the signer's CHAIN and the order they are CARRIED in (each
# once): 2.9 as DER orders a SET OF, by their encodings; 2.5 the signer's
# first, then the others in the order of the file it was given, root first
# or up from the signer, which only the order they are carried in shows.
WRITERS = {
    "osslsigncode 2.9": lambda chain, carried: sorted(chain, key=lambda c: c.dump()),
    "osslsigncode 2.5": lambda chain, carried: [chain[0]] + [c for c in carried if c is not chain[0]],
}


def _written_signature(parts, chain, order):
    """The PKCS#7 signature the signing step writes from PARTS, carrying the
    certificates of CHAIN in ORDER, given the order they were carried in."""
    signer = chain[0]
    what = "its signature"
    sha256 = "2.16.840.1.101.3.4.2.1"
    signer_parts = [
        _whole("its signer's version", core.Integer(1).dump()),
        _issuer_and_serial("its signer's issuer and serial number", signer),
        _algorithm("its signer's digest algorithm", sha256),
        _whole("its signed attributes", _tlv(0xA0, parts["attrs"])),
        _signature_algorithm("its signer's signature algorithm", signer, "sha256"),
        _whole("its signer's signature value", core.OctetString(parts["signature"]).dump()),
    ]
    if parts["timestamp"] is not None:
        signer_parts.append(
            _Written(
                "its unsigned attributes",
                0xA1,
                [
                    _Written(
                        "its timestamp attribute",
                        0x30,
                        [_oid("its timestamp attribute's type", RFC3161_TIMESTAMP), _Written("its timestamp attribute", 0x31, [parts["timestamp"]])],
                    )
                ],
            )
        )
    return _Written(
        what,
        0x30,
        [
            _oid("its content type", "1.2.840.113549.1.7.2"),
            _Written(
                what,
                0xA0,
                [
                    _Written(
                        "its signed data",
                        0x30,
                        [
                            _whole("its signed data's version", core.Integer(1).dump()),
                            _Written("its digest algorithms", 0x31, [_algorithm("its digest algorithm", sha256)]),
                            _Written(
                                "its signed content",
                                0x30,
                                [
                                    _oid("its signed content's type", SPC_INDIRECT_DATA),
                                    _Written("its signed content", 0xA0, [_whole("its signed content", _tlv(0x30, parts["content"]))]),
                                ],
                            ),
                            _Written("the certificates it carries", 0xA0, [_whole("the certificates it carries", c.dump(), "its signer's chain") for c in order(chain, parts["carried"])]),
                            _Written("its signers", 0x31, [_Written("its signer", 0x30, signer_parts)]),
                        ],
                    )
                ],
            ),
        ],
    )


def check(signed, unsigned, publishers, authorities, now=None, issuers=()):
    """Checks that SIGNED is UNSIGNED with one good signature appended, by
    a certificate whose fingerprint is among PUBLISHERS (any, where it is
    empty) and, if timestamped, by an authority among AUTHORITIES, written
    as the release's signing writes it; each certificate it, or its
    timestamp, carries above its signer's must be among ISSUERS. Returns (signer certificate, signing
    time, timestamp authority or None, what Windows makes of it); raises
    Refused saying why not."""
    now = now or datetime.datetime.now(datetime.timezone.utc)
    table = _appended_table(signed, unsigned)
    length, revision, kind = struct.unpack_from("<IHH", table, 0) if len(table) >= 8 else (0, 0, 0)
    if (revision, kind) != (0x0200, 0x0002) or length < 8 or length > len(table):
        raise Refused("its certificate table holds more, or other, than one Authenticode signature")
    try:
        read = _Value(table, 8, length)
        der = table[8 : read.end]
        info_content = cms.ContentInfo.load(der)
        if info_content["content_type"].native != "signed_data":
            raise Refused("its signature is not signed data")
        parts, signer, when, authority = _judge(info_content["content"], unsigned, publishers, authorities, set(issuers), now)
    except (ValueError, TypeError, KeyError, IndexError) as error:  # how asn1crypto meets bad DER
        raise Refused(f"its signature does not parse ({error.__class__.__name__})") from None
    # The signature written again, by each osslsigncode the signing step
    # supports, and the program signed with it: the download must be one.
    written = {name: _written_signature(parts, parts["chain"], order) for name, order in WRITERS.items()}
    if signed not in (sign(unsigned, w.der()) for w in written.values()):
        raise Refused(_what_differs(table, read, written.values()))
    validity = signer["tbs_certificate"]["validity"]
    start, end = validity["not_before"].native, validity["not_after"].native
    if authority is not None:
        if not start <= when <= end:
            raise Refused(
                f"its timestamp is outside its certificate's validity: dated {when:%Y-%m-%d %H:%M UTC},"
                f" the certificate valid from {start:%Y-%m-%d %H:%M} to {end:%Y-%m-%d %H:%M UTC}: Windows rejects it"
            )
        windows = f'timestamped by "{subject(authority)}", so Windows accepts it after the certificate expires'
    elif now > end:
        windows = f"not timestamped, and its certificate expired on {end:%Y-%m-%d}: Windows no longer accepts it"
    elif now < start:
        windows = f"not timestamped, and its certificate is valid from {start:%Y-%m-%d %H:%M UTC}: Windows accepts it from then until {end:%Y-%m-%d}"
    else:
        windows = f"not timestamped: Windows accepts it until its certificate expires on {end:%Y-%m-%d}"
    # Untimestamped, the signing time is the signer's own claim, held
    # against nothing; Windows judges such a signature when it checks it.
    return signer, when or now, authority, windows


def _what_differs(table, read, written):
    """Why the table read is none of those WRITTEN, in plain words: the
    first thing that differs from the one it is closest to."""

    def common(der):
        got = table[8 : read.end]
        return next((i for i, (a, b) in enumerate(zip(got, der)) if a != b), min(len(got), len(der)))

    closest = max(written, key=lambda w: common(w.der()))
    der = closest.der()
    said = _first_difference(read, closest, "its signature")
    if said:
        return f"its signature is not as the release's signing writes it: {said}"
    size = (8 + len(der) + 7) // 8 * 8
    if len(table) != size or any(table[read.end :]) or struct.unpack_from("<I", table, 0)[0] != size:
        return "its certificate table holds more than the signature"
    return "its PE checksum is wrong"


def _judge(data, unsigned, publishers, authorities, issuers, now):
    """The signature's parts a key holder makes, once they hold, with its
    signer, signing time and timestamp authority."""
    info = _the_signer(data, "its signature")
    content = data["encap_content_info"]
    if content["content_type"].dotted != SPC_INDIRECT_DATA:
        raise Refused("its signature is not over a program")
    indirect = content["content"].parse(SpcIndirectDataContent)
    # Authenticode's digest is over the content's DER without its own header.
    indirect_body = indirect.contents
    digest_name = indirect["message_digest"]["digest_algorithm"]["algorithm"].native
    if digest_name != "sha256":
        raise Refused(f"its signature hashes the program with {digest_name}, not SHA-256 as the release's signing does")
    if indirect["message_digest"]["digest"].native != _program_digest(unsigned):
        raise Refused("its signature is over another program")
    attrs = _attributes(info["signed_attrs"])
    if attrs.get(CONTENT_TYPE) is None or attrs[CONTENT_TYPE].dotted != SPC_INDIRECT_DATA:
        raise Refused("its signature's signed content type is not a program's")
    attrs_contents, attrs_der = _signed_attributes(info, "its signature")
    carried = _certificates(data, "its signature")
    chain = _signer_certificate(info, carried, attrs_der, "sha256", set(publishers), issuers, "its signature")
    if attrs.get(MESSAGE_DIGEST) is None or attrs[MESSAGE_DIGEST].native != hashlib.sha256(indirect_body).digest():
        raise Refused("its signature's signed digest is not that of the program's")
    authority = token = None
    when = attrs[SIGNING_TIME].native if SIGNING_TIME in attrs else None
    for kind in _attributes(info["unsigned_attrs"]):
        if kind != RFC3161_TIMESTAMP:
            name = UNSIGNED_KINDS.get(kind, "data of no kind the release's signing adds")
            raise Refused(f"its signature carries an unsigned attribute {kind}, {name}")
        if not authorities:
            raise Refused("it is timestamped, but release-keys names no timestamp authority")
        token_read = _value_as_read(info["unsigned_attrs"], kind)
        when, authority, token = _timestamp(token_read, info["signature"].native, set(authorities), issuers)
        if when > now:
            raise Refused(f"its timestamp is in the future: dated {when:%Y-%m-%d %H:%M UTC}")
        valid = authority["tbs_certificate"]["validity"]
        if not valid["not_before"].native <= when <= valid["not_after"].native:
            raise Refused("its timestamp was made outside its authority's certificate's validity")
    parts = {"content": indirect_body, "attrs": attrs_contents, "signature": info["signature"].native, "timestamp": token, "chain": chain, "carried": carried}
    return parts, chain[0], when, authority
