#!/usr/bin/env python3
"""The test product's credentials: what a factory puts in a device's key
store, made once per build directory with the openssl command-line tool.

Usage: make_test_product.py OUTDIR

Writes into OUTDIR:
  key_store.bin                      the key store image: common flash 0x0000-0x4FFF,
                                     slots of quor_hal/crypto_slot.h, main partition
                                     filled, user partition erased
  key_store_image.cpp                the same bytes as C++ (test_product::kKeyStoreImage)
  crypto_backup_verify_aes_setups.cpp  the AES self-test's expected ciphertexts (firmware)
  certification_declaration.der      the product's Certification Declaration (a CMS
                                     SignedData over its TLV elements, signed by a
                                     test signer of the build), which the host gives
                                     the chip's Matter service at start
  contents.txt                       what each slot holds, for people
  private/                           the private keys of the test CAs and the whole
                                     chain in PEM: they never leave the build directory
  private/factory_batch.txt          what a factory writes into each device of the
                                     batch through the command line (every key above
                                     but the device identity 0x11, which the chip
                                     makes itself), and who certifies that identity
                                     (vumo-provision reads it)

Every run draws new keys (once per build: the build runs it when OUTDIR has
no image yet or this script changed), so no secret is ever committed.
"""
import hashlib
import os
import secrets
import struct
import subprocess
import sys
import tempfile
import zlib

KEY_STORE_BYTES = 0x5000
MAIN_PARTITION_LAST = 0x3FFF
SLOT_MAGIC = 0x564F524C
KEY_DATA_SIZE = 996

# QuorHalCryptoKeyType values.
AES256, ECDSA_PRIV256, ECDSA_PUB256, CSR_DER, CRT_DER = 2, 8, 10, 11, 12
MATTER_ATTESTATION, MATTER_SETUP, MATTER_DEVICE_INFO = 13, 14, 15

# P-256, for the SPAKE2+ verifier's point L = w1 * G.
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
A = P - 3
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def ec_add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    if p1[0] == p2[0] and (p1[1] + p2[1]) % P == 0:
        return None
    if p1 == p2:
        m = (3 * p1[0] * p1[0] + A) * pow(2 * p1[1], -1, P) % P
    else:
        m = (p2[1] - p1[1]) * pow(p2[0] - p1[0], -1, P) % P
    x = (m * m - p1[0] - p2[0]) % P
    return (x, (m * (p1[0] - x) - p1[1]) % P)


def ec_mul(k, point):
    result = None
    while k:
        if k & 1:
            result = ec_add(result, point)
        point = ec_add(point, point)
        k >>= 1
    return result


def openssl(*args, data=None):
    done = subprocess.run([os.environ.get("OPENSSL", "openssl"), *args], input=data, capture_output=True)
    if done.returncode != 0:
        sys.exit("make_test_product: openssl %s failed: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return done.stdout


class Workshop:
    """Keys and certificates made with openssl in the private directory."""

    def __init__(self, private_dir):
        self.dir = private_dir

    def path(self, name):
        return os.path.join(self.dir, name)

    def new_key(self, name):
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", self.path(name + ".key.pem"))
        der = openssl("ec", "-in", self.path(name + ".key.pem"), "-outform", "DER")
        # ECPrivateKey: 30 77 02 01 01 04 20 <scalar> a0 0a <curve> a1 44 03 42 00 <point>
        if len(der) != 121 or der[5:7] != b"\x04\x20":
            sys.exit("make_test_product: unexpected EC key encoding from openssl")
        return der[7:39], der[-65:]

    def config(self, name, extensions):
        """An openssl config naming the Matter attributes, with `extensions` as section v3."""
        path = self.path(name + ".cnf")
        with open(path, "w") as f:
            f.write(NAMES + "[v3]\n" + "\n".join(extensions) + "\nsubjectKeyIdentifier=hash\n")
        return path

    def csr(self, name, subject):
        return openssl("req", "-new", "-key", self.path(name + ".key.pem"), "-subj", subject, "-sha256",
                       "-config", self.config(name + ".csr", []), "-outform", "DER")

    def certify(self, name, subject, issuer, extensions, days=7300):
        """A certificate of key `name`; issuer None: self-signed."""
        ext = self.config(name, extensions)
        serial = "0x" + secrets.token_hex(16)
        if issuer is None:
            openssl("req", "-new", "-x509", "-key", self.path(name + ".key.pem"), "-subj", subject, "-sha256",
                    "-days", str(days), "-set_serial", serial, "-config", ext, "-extensions", "v3",
                    "-out", self.path(name + ".crt.pem"))
        else:
            with open(self.path(name + ".csr.pem"), "wb") as f:
                f.write(openssl("req", "-new", "-key", self.path(name + ".key.pem"), "-subj", subject, "-sha256",
                                "-config", ext))
            with open(ext, "a") as f:
                f.write("authorityKeyIdentifier=keyid\n")
            openssl("x509", "-req", "-in", self.path(name + ".csr.pem"), "-CA", self.path(issuer + ".crt.pem"),
                    "-CAkey", self.path(issuer + ".key.pem"), "-set_serial", serial, "-days", str(days), "-sha256",
                    "-extfile", ext, "-extensions", "v3", "-out", self.path(name + ".crt.pem"))
        return openssl("x509", "-in", self.path(name + ".crt.pem"), "-outform", "DER")


CA = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"]
CA_ONE_LEVEL = ["basicConstraints=critical,CA:TRUE,pathlen:0", "keyUsage=critical,keyCertSign,cRLSign"]
LEAF = ["basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature"]
TLS_CLIENT = LEAF + ["extendedKeyUsage=clientAuth"]
MATTER_VID, MATTER_PID = 0xFFF1, 0x8000  # the Matter test vendor and a test product
MATTER_IDS = "/matterVID=%04X/matterPID=%04X" % (MATTER_VID, MATTER_PID)
# Names openssl does not know: the Matter vendor and product id attributes.
NAMES = ("oid_section = matter_oids\n[matter_oids]\nmatterVID = 1.3.6.1.4.1.37244.2.1\n"
         "matterPID = 1.3.6.1.4.1.37244.2.2\n[req]\ndistinguished_name = dn\n[dn]\n")


def spake2p_verifier(passcode, salt, iterations):
    ws = hashlib.pbkdf2_hmac("sha256", struct.pack("<I", passcode), salt, iterations, 80)
    w0 = int.from_bytes(ws[:40], "big") % N
    w1 = int.from_bytes(ws[40:], "big") % N
    x, y = ec_mul(w1, G)
    return w0.to_bytes(32, "big") + b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")


def credentials(shop):
    """Rows (type, id, bytes, description) of the main partition, in slot order."""
    rows = []

    def add(kind, key_id, data, what):
        rows.append((kind, key_id, data, what))

    # The TLS chain: test root CA (key in the build only) -> the device's
    # intermediate identity 0x10 -> the device identity 0x11.
    shop.new_key("root_ca")
    root = shop.certify("root_ca", "/CN=VUMO Test Root CA/O=VUMO Test", None, CA)
    inter_priv, _ = shop.new_key("intermediate")
    inter = shop.certify("intermediate", "/CN=VUMO Bar Test Intermediate/O=VUMO Test", "root_ca", CA_ONE_LEVEL)
    dev_priv, dev_pub = shop.new_key("device")
    dev_csr = shop.csr("device", "/CN=VUMO Bar Test Device/O=VUMO Test")
    dev = shop.certify("device", "/CN=VUMO Bar Test Device/O=VUMO Test", "intermediate", TLS_CLIENT)
    add(ECDSA_PRIV256, 0x10, inter_priv, "TLS intermediate identity: private key")
    add(CRT_DER, 0x10, inter, "TLS intermediate identity: certificate (by the test root CA)")
    add(ECDSA_PRIV256, 0x11, dev_priv, "TLS device identity: private key")
    add(ECDSA_PUB256, 0x11, dev_pub, "TLS device identity: public key")
    add(CSR_DER, 0x11, dev_csr, "TLS device identity: signing request")
    add(CRT_DER, 0x11, dev, "TLS device identity: certificate (by the intermediate)")

    # Service identities 0..2 (keys and certificates by the intermediate),
    # the root CA and a second trust anchor as certificates 3 and 4.
    for n, service in enumerate(["Cloud", "Update", "Diagnostics"]):
        priv, _ = shop.new_key("service%d" % n)
        crt = shop.certify("service%d" % n, "/CN=VUMO Bar Test %s/O=VUMO Test" % service, "intermediate", TLS_CLIENT)
        add(ECDSA_PRIV256, n, priv, "%s service identity: private key" % service)
        add(CRT_DER, n, crt, "%s service identity: certificate" % service)
    add(CRT_DER, 3, root, "trust anchor: the test root CA")
    shop.new_key("cloud_root")
    add(CRT_DER, 4, shop.certify("cloud_root", "/CN=VUMO Test Cloud Root CA/O=VUMO Test", None, CA),
        "trust anchor: the test cloud root CA")
    for n in range(4):
        shop.new_key("peer_root%d" % n)
        crt = shop.certify("peer_root%d" % n, "/CN=VUMO Test Peer Root CA %d/O=VUMO Test" % (n + 1), None, CA)
        add(CRT_DER, 0x14 + n, crt, "trust anchor: test peer root CA %d" % (n + 1))

    # Matter attestation: PAA (build only) -> PAI -> DAC.
    shop.new_key("paa")
    shop.certify("paa", "/CN=VUMO Test Matter PAA/matterVID=%04X" % MATTER_VID, None, CA)
    shop.new_key("pai")
    pai = shop.certify("pai", "/CN=VUMO Test Matter PAI" + MATTER_IDS, "paa", CA_ONE_LEVEL)
    dac_priv, _ = shop.new_key("dac")
    dac = shop.certify("dac", "/CN=VUMO Bar Test DAC" + MATTER_IDS, "pai", LEAF)
    add(MATTER_ATTESTATION, 0, dac_priv, "Matter DAC private key")
    add(MATTER_ATTESTATION, 1, dac, "Matter DAC certificate")
    add(MATTER_ATTESTATION, 2, pai, "Matter PAI certificate")

    # Matter setup: SPAKE2+ salt, verifier, iterations, discriminator, passcode.
    salt, iterations, discriminator, passcode = secrets.token_bytes(32), 1000, 3840, 20202021
    add(MATTER_SETUP, 0, salt, "SPAKE2+ salt")
    add(MATTER_SETUP, 1, spake2p_verifier(passcode, salt, iterations), "SPAKE2+ verifier (w0 | L)")
    add(MATTER_SETUP, 2, struct.pack("<I", iterations), "SPAKE2+ iterations: %d" % iterations)
    add(MATTER_SETUP, 3, struct.pack("<H", discriminator), "discriminator: %d" % discriminator)
    add(MATTER_SETUP, 4, struct.pack("<I", passcode), "setup passcode: %d" % passcode)

    info = [struct.pack("<H", MATTER_VID), struct.pack("<H", MATTER_PID), b"VUMO", b"VUMO Bar", b"VB-100",
            b"https://vumo.example/bar", b"VUMO Bar desk status light", b"VB-TEST-0001", struct.pack("<HBB", 2026, 1, 15)]
    names = ["vendor id", "product id", "vendor name", "product name", "part number", "product URL",
             "product label", "serial number", "manufacturing date"]
    for n, (value, name) in enumerate(zip(info, names)):
        add(MATTER_DEVICE_INFO, n, value, "Matter device info: " + name)

    # AES-256 keys 0..6; 0..4 are the ones the self-test checks.
    for n in range(7):
        add(AES256, n, secrets.token_bytes(32), "AES-256 key %d" % n)
    return rows


# The Certification Declaration's elements (Matter TLV, an anonymous
# structure): format version 1, vendor, the product list, the device type
# (On/Off Light), a certificate id of 19 characters, security level and
# information 0, version, certification type 0 (test).
MATTER_DEVICE_TYPE_ON_OFF_LIGHT = 0x0100


def declaration_elements():
    def uint(tag, value, width):
        control = {1: 0x24, 2: 0x25, 4: 0x26}[width]
        return bytes([control, tag]) + value.to_bytes(width, "little")

    certificate_id = b"VUMO-TEST-CD-000001"
    assert len(certificate_id) == 19
    return (b"\x15" + uint(0, 1, 1) + uint(1, MATTER_VID, 2)
            + b"\x36\x02" + b"\x05" + MATTER_PID.to_bytes(2, "little") + b"\x18"
            + uint(3, MATTER_DEVICE_TYPE_ON_OFF_LIGHT, 4)
            + bytes([0x2C, 4, len(certificate_id)]) + certificate_id
            + uint(5, 0, 1) + uint(6, 0, 2) + uint(7, 1, 2) + uint(8, 0, 1) + b"\x18")


def certification_declaration(shop):
    """CMS SignedData (version 3: the signer named by its key identifier),
    SHA-256, no signed attributes and no certificates: ECDSA directly over
    the elements, as a controller's check expects."""
    shop.new_key("cd_signer")
    shop.certify("cd_signer", "/CN=VUMO Test Certification Declaration Signer", None, LEAF)
    elements = shop.path("cd_elements.bin")
    with open(elements, "wb") as f:
        f.write(declaration_elements())
    return openssl("cms", "-sign", "-in", elements, "-binary", "-nodetach", "-noattr", "-nocerts", "-keyid",
                   "-md", "sha256", "-signer", shop.path("cd_signer.crt.pem"), "-inkey",
                   shop.path("cd_signer.key.pem"), "-outform", "DER")


# The device identity: the chip makes its key pair and signing request, the
# factory's CA (the intermediate) certifies it.
DEVICE_IDENTITY = 0x11
DEVICE_SUBJECT = "CN=VUMO Bar Test Device, O=VUMO Test"


def factory_batch(rows):
    """The factory's batch file: the issuer, the subject, then 'key TYPE ID HEX' rows."""
    lines = ["# The test product's factory batch (tools/provision/make_test_product.py; do not edit).",
             "# issuer: the CA that certifies each device's identity (PEM files beside this one)",
             "issuer intermediate.crt.pem intermediate.key.pem",
             "subject " + DEVICE_SUBJECT,
             "identity %d" % DEVICE_IDENTITY,
             "# key TYPE ID HEX: written as it is into the main partition"]
    for kind, key_id, data, what in rows:
        if key_id == DEVICE_IDENTITY:
            continue
        lines.append("# " + what)
        lines.append("key %d %d %s" % (kind, key_id, data.hex()))
    return "\n".join(lines) + "\n"


def aes_ecb_zero_block(key):
    return openssl("enc", "-aes-256-ecb", "-K", key.hex(), "-nopad", "-nosalt", data=bytes(16))


def slot(kind, key_id, data):
    if not 0 < len(data) <= KEY_DATA_SIZE:
        sys.exit("make_test_product: a key of %d bytes does not fit a slot" % len(data))
    head = struct.pack("<IHHIIII", SLOT_MAGIC, 0xFFFF, len(data), kind, 0, key_id, 0xFFFFFFFF)
    crc = zlib.crc32(head + data + bytes(KEY_DATA_SIZE - len(data))) & 0xFFFFFFFF
    return head + struct.pack("<I", crc) + data


def image(rows):
    main = b"".join(slot(kind, key_id, data) for kind, key_id, data, _ in rows)
    # The partition's last byte is never used by a slot.
    if len(main) > MAIN_PARTITION_LAST:
        sys.exit("make_test_product: %d bytes of keys do not fit the main partition" % len(main))
    return main + b"\xff" * (KEY_STORE_BYTES - len(main))


def c_bytes(data, indent="    "):
    lines = []
    for i in range(0, len(data), 16):
        lines.append(indent + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def write(path, text, mode="w"):
    with open(path + ".new", mode) as f:
        f.write(text)
    os.replace(path + ".new", path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_test_product.py OUTDIR")
    out = sys.argv[1]
    private = os.path.join(out, "private")
    os.makedirs(private, exist_ok=True)
    os.chmod(private, 0o700)
    with tempfile.TemporaryDirectory(dir=out) as work:
        shop = Workshop(work)
        rows = credentials(shop)
        declaration = certification_declaration(shop)
        for name in os.listdir(work):
            os.replace(os.path.join(work, name), os.path.join(private, name))
    store = image(rows)
    aes = {key_id: data for kind, key_id, data, _ in rows if kind == AES256}
    setups = "\n".join("    {%d, {%s}}," % (n, ", ".join("0x%02x" % b for b in aes_ecb_zero_block(aes[n])))
                       for n in range(5))
    write(os.path.join(out, "crypto_backup_verify_aes_setups.cpp"),
          "// Generated by tools/provision/make_test_product.py for the test product; do not edit.\n"
          "// The ciphertexts the test product's AES-256 keys 0..4 give for one zero block.\n"
          "#include \"crypto_backup_verify.h\"\n\n"
          "const CryptoBackupVerifyAesSetup crypto_backup_verify_aes_setups[CryptoBackupVerifyAesSetupCount] = {\n"
          + setups + "\n};\n")
    write(os.path.join(out, "key_store_image.cpp"),
          "// Generated by tools/provision/make_test_product.py; do not edit.\n"
          "#include \"test_product/key_store_image.h\"\n\n"
          "namespace test_product {\n\nconst uint8_t kKeyStoreImage[kKeyStoreImageBytes] = {\n"
          + c_bytes(store) + "\n};\n\n}  // namespace test_product\n")
    offset, listing = 0, []
    for kind, key_id, data, what in rows:
        listing.append("0x%04x  type %2d  id 0x%02x  %4d bytes  %s" % (offset, kind, key_id, len(data), what))
        offset += 28 + len(data)
    write(os.path.join(out, "contents.txt"),
          "The test product's key store (main partition; user partition erased)\n"
          "offset  type     id     length      content\n" + "\n".join(listing) +
          "\n%d of %d bytes used\n" % (offset, MAIN_PARTITION_LAST))
    write(os.path.join(out, "key_store.bin"), store, "wb")
    write(os.path.join(out, "certification_declaration.der"), declaration, "wb")
    write(os.path.join(private, "factory_batch.txt"), factory_batch(rows))


if __name__ == "__main__":
    main()
