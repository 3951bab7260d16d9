# SPDX-FileCopyrightText: 2026 The errnote developers
# SPDX-License-Identifier: MIT
"""The Authenticode signature of a signed Windows program, read from its
own structure and checked against a program rebuilt from source.

A signed program must be the rebuilt one with exactly one signature
appended, as the release's signing step makes it: the PE checksum and the
certificate table's entry set, the table after zero padding, one PKCS#7
signature in it. The signature must hold one signer and nothing that
signer did not sign but a timestamp; its signer is proved by verifying the
signature with the certificate release-keys names, never picked by name
or serial. Nothing here trusts the system's certificate store or the
certificates a signature carries: only the fingerprints given."""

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


def split(signed, unsigned):
    """The signature's DER, where SIGNED is UNSIGNED with one signature
    appended and nothing else changed; otherwise Refused, saying what."""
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
    if struct.unpack_from("<I", signed, field)[0] != pe_checksum(signed, field):
        raise Refused("its PE checksum is wrong")
    length, revision, kind = struct.unpack_from("<IHH", signed, offset)
    if (revision, kind) != (0x0200, 0x0002) or (length + 7) // 8 * 8 != size or length < 8:
        raise Refused("its certificate table holds more, or other, than one Authenticode signature")
    body = signed[offset + 8 : offset + length]
    der_length = _der_length(body)
    # Zeros to the next multiple of eight bytes, and no more: any other
    # byte is data the signer never signed.
    if length != (8 + der_length + 7) // 8 * 8 or any(body[der_length:]) or any(signed[offset + length :]):
        raise Refused("its certificate table holds more than the signature")
    return body[:der_length]


def _der_length(data):
    """The length of the one DER value DATA starts with."""
    if len(data) < 2:
        raise Refused("its signature is cut short")
    first = data[1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    if count == 0 or count > 4 or len(data) < 2 + count:
        raise Refused("its signature is not DER")
    return 2 + count + int.from_bytes(data[2 : 2 + count], "big")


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


def _certificates(signed_data):
    certs = []
    for choice in signed_data["certificates"] or []:
        if choice.name != "certificate":
            raise Refused("its signature carries a certificate of another kind than X.509")
        # A certificate carried twice is carried once.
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


def _signer_certificate(info, certs, named, what):
    """The one carried certificate that the signer's identifier names and
    whose key verifies the signature; where NAMED is not empty, its
    fingerprint must be among them. Every other certificate carried must be
    in its chain."""
    sid = info["sid"]
    if sid.name != "issuer_and_serial_number":
        raise Refused(f"{what} names its signer by key identifier, which the release's signing does not")
    wanted = sid.chosen
    matching = [c for c in certs if c.issuer == wanted["issuer"] and c.serial_number == wanted["serial_number"].native]
    if len(matching) != 1:
        raise Refused(f"{what} carries {len(matching)} certificates with its signer's issuer and serial number, not one")
    signer = matching[0]
    signed_attrs = info["signed_attrs"]
    if not signed_attrs:
        raise Refused(f"{what} has no signed attributes")
    # The signature is over the attributes as a SET, not as the [0] they are stored as.
    attrs_der = b"\x31" + signed_attrs.dump()[1:]
    hash_name = info["digest_algorithm"]["algorithm"].native
    if hash_name not in HASHES:
        raise Refused(f"{what} uses the digest {hash_name}")
    if named and fingerprint(signer) not in named:
        raise Refused(f'{what} is by "{subject(signer)}" (SHA-256 {fingerprint(signer)}), which release-keys does not name')
    if not _verify(signer, info["signature"].native, attrs_der, hash_name):
        raise Refused(f'{what} does not verify with the key of "{subject(signer)}" (SHA-256 {fingerprint(signer)})')
    chain = [signer]
    rest = [c for c in certs if c is not signer]
    while rest:
        issuer = next((c for c in rest if _issued(c, chain[-1]) and c.dump() != chain[-1].dump()), None)
        if issuer is None:
            raise Refused(f'{what} carries the certificate "{subject(rest[0])}", which is not in its signer\'s chain')
        chain.append(issuer)
        rest.remove(issuer)
    return signer, hash_name


def _attributes(attrs):
    found = {}
    for attr in attrs or []:
        kind = attr["type"].dotted
        if kind in found or len(attr["values"]) != 1:
            raise Refused(f"an attribute {kind} appears more than once")
        found[kind] = attr["values"][0]
    return found


def _timestamp(token, signature, named, what="its timestamp"):
    """The time of an RFC 3161 timestamp over SIGNATURE, and its authority."""
    if not isinstance(token, cms.ContentInfo):
        token = cms.ContentInfo.load(token.dump())
    if token["content_type"].native != "signed_data":
        raise Refused(f"{what} is not signed data")
    data = token["content"]
    info = _the_signer(data, what)
    content = data["encap_content_info"]
    if content["content_type"].native != "tst_info":
        raise Refused(f"{what} holds no timestamp")
    raw = content["content"].contents
    tst = tsp.TSTInfo.load(raw)
    attrs = _attributes(info["signed_attrs"])
    if _attributes(info["unsigned_attrs"]):
        raise Refused(f"{what} carries unsigned attributes")
    certs = _certificates(data)
    authority, hash_name = _signer_certificate(info, certs, named, what)
    if attrs.get(MESSAGE_DIGEST) is None or attrs[MESSAGE_DIGEST].native != hashlib.new(hash_name, raw).digest():
        raise Refused(f"{what}'s signed digest is not that of its content")
    imprint = tst["message_imprint"]
    imprint_hash = imprint["hash_algorithm"]["algorithm"].native
    if imprint_hash not in HASHES or imprint["hashed_message"].native != hashlib.new(imprint_hash, signature).digest():
        raise Refused(f"{what} is not over this signature")
    return tst["gen_time"].native, authority


def check(signed, unsigned, publishers, authorities, now=None):
    """Checks that SIGNED is UNSIGNED with one good signature appended, by
    a certificate whose fingerprint is among PUBLISHERS (any, where it is
    empty) and, if timestamped, by an authority among AUTHORITIES. Returns
    (signer certificate, signing time, timestamp authority or None, what
    Windows makes of it); raises Refused saying why not."""
    now = now or datetime.datetime.now(datetime.timezone.utc)
    der = split(signed, unsigned)
    try:
        info_content = cms.ContentInfo.load(der, strict=True)
        if info_content["content_type"].native != "signed_data":
            raise Refused("its signature is not signed data")
        return _check_signed_data(info_content["content"], signed, publishers, authorities, now)
    except (ValueError, TypeError, KeyError, IndexError) as error:  # how asn1crypto meets bad DER
        raise Refused(f"its signature does not parse ({error.__class__.__name__})") from None


def _check_signed_data(data, signed, publishers, authorities, now):
    info = _the_signer(data, "its signature")
    content = data["encap_content_info"]
    if content["content_type"].dotted != SPC_INDIRECT_DATA:
        raise Refused("its signature is not over a program")
    indirect = content["content"].parse(SpcIndirectDataContent)
    # Authenticode's digest is over the content's DER without its own header.
    indirect_body = indirect.contents
    digest_name = indirect["message_digest"]["digest_algorithm"]["algorithm"].native
    if digest_name not in HASHES:
        raise Refused(f"its signature hashes the program with {digest_name}")
    if indirect["message_digest"]["digest"].native != pe_digest(signed, digest_name):
        raise Refused("its signature is over another program")
    attrs = _attributes(info["signed_attrs"])
    if attrs.get(CONTENT_TYPE) is None or attrs[CONTENT_TYPE].dotted != SPC_INDIRECT_DATA:
        raise Refused("its signature's signed content type is not a program's")
    certs = _certificates(data)
    signer, hash_name = _signer_certificate(info, certs, set(publishers), "its signature")
    if attrs.get(MESSAGE_DIGEST) is None or attrs[MESSAGE_DIGEST].native != hashlib.new(hash_name, indirect_body).digest():
        raise Refused("its signature's signed digest is not that of the program's")
    unsigned_attrs = _attributes(info["unsigned_attrs"])
    authority = None
    when = attrs[SIGNING_TIME].native if SIGNING_TIME in attrs else None
    for kind, value in unsigned_attrs.items():
        if kind != RFC3161_TIMESTAMP:
            name = UNSIGNED_KINDS.get(kind, "data of no kind the release's signing adds")
            raise Refused(f"its signature carries an unsigned attribute {kind}, {name}")
        if not authorities:
            raise Refused("it is timestamped, but release-keys names no timestamp authority")
        when, authority = _timestamp(value, info["signature"].native, set(authorities))
        if when > now:
            raise Refused(f"its timestamp is dated {when:%Y-%m-%d %H:%M UTC}, in the future")
        valid = authority["tbs_certificate"]["validity"]
        if not valid["not_before"].native <= when <= valid["not_after"].native:
            raise Refused("its timestamp was made outside its authority's certificate's validity")
    validity = signer["tbs_certificate"]["validity"]
    start, end = validity["not_before"].native, validity["not_after"].native
    at = when or now
    if not start <= at <= end:
        raise Refused(
            f"it was signed at {at:%Y-%m-%d %H:%M UTC}, outside its certificate's validity"
            f" ({start:%Y-%m-%d %H:%M} to {end:%Y-%m-%d %H:%M UTC}): Windows rejects it"
        )
    if authority is not None:
        windows = f'timestamped by "{subject(authority)}", so Windows accepts it after the certificate expires'
    elif now > end:
        windows = f"not timestamped, and its certificate expired on {end:%Y-%m-%d}: Windows no longer accepts it"
    else:
        windows = f"not timestamped: Windows accepts it until its certificate expires on {end:%Y-%m-%d}"
    return signer, at, authority, windows
