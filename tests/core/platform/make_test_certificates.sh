#!/usr/bin/env bash
# Makes the certificates of the server-certificate table with the host's openssl
# and writes them, PEM, into a C++ table: the Windows test program cannot run
# openssl itself. Usage: make_test_certificates.sh <output.inc>
set -euo pipefail
out=$(realpath -m "$1")
here=$(dirname "$(realpath "$0")")
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# "Good" certificates run from 2020 to 2049, so the tests do not rot.
good_from=20200101000000Z
good_until=20491231235959Z

cat > ca.cnf <<'EOF'
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no
preserve = yes
[any_name]
commonName = optional
organizationName = optional
EOF
: > index.txt
echo 1000 > serial
mkdir issued

cat > ext.cnf <<'EOF'
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[intermediate_open]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[intermediate_no_keycertsign]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[not_ca]
basicConstraints = critical, CA:false
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[no_constraints]
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:server.example.test, DNS:alias.example.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server_ip]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, IP:::1, DNS:localhost
authorityKeyIdentifier = keyid
[server_ip_as_dns]
basicConstraints = CA:false
subjectAltName = DNS:127.0.0.1
authorityKeyIdentifier = keyid
[server_wildcard]
basicConstraints = CA:false
subjectAltName = DNS:*.example.test
authorityKeyIdentifier = keyid
[server_partial_wildcard]
basicConstraints = CA:false
subjectAltName = DNS:f*.example.test
authorityKeyIdentifier = keyid
[server_no_san]
basicConstraints = CA:false
authorityKeyIdentifier = keyid
[server_client_eku]
basicConstraints = CA:false
extendedKeyUsage = clientAuth
subjectAltName = DNS:server.example.test
authorityKeyIdentifier = keyid
[server_keycertsign_only]
basicConstraints = CA:false
keyUsage = critical, keyCertSign
subjectAltName = DNS:server.example.test
authorityKeyIdentifier = keyid
[server_unknown_critical]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test
authorityKeyIdentifier = keyid
1.3.6.1.4.1.55555.1 = critical, ASN1:NULL
[server_unknown_noncritical]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test
authorityKeyIdentifier = keyid
1.3.6.1.4.1.55555.1 = ASN1:NULL
[intermediate_name_constraints]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;DNS:example.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[self_signed_server]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test
subjectKeyIdentifier = hash
EOF

# Names, name constraints, self-issued authorities and known critical extensions.
cat >> ext.cnf <<'EOF'
[server_crl_critical]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test
authorityKeyIdentifier = keyid
crlDistributionPoints = critical, URI:http://crl.example.test/ca.crl
[nc_allowed_only]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = permitted;DNS:allowed.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[root_excluding_loopback]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = excluded;IP:127.0.0.0/255.0.0.0
subjectKeyIdentifier = hash
[nc_directory]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;dirName:nc_directory_name
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nc_directory_name]
O = TOLVANE
[nc_email]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;email:allowed.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nc_other_name]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = permitted;otherName:1.3.6.1.4.1.55555.2;UTF8:trader
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
# permitted DNS:example.test with a maximum of 5
[nc_maximum]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = DER:3015A0133011820C6578616D706C652E74657374810105
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nc_uri]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = permitted;URI:.allowed.test, excluded;DNS:alias.example.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nc_unreadable]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = DER:3003A00100
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server_uri_allowed]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test, URI:https://www.allowed.test:8443/path
authorityKeyIdentifier = keyid
[server_uri_other]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test, URI:https://www.other.test/
authorityKeyIdentifier = keyid
[intermediate_outside]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectAltName = DNS:ca.outside.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server_localhost]
basicConstraints = CA:false
subjectAltName = DNS:localhost
authorityKeyIdentifier = keyid
[server_allowed]
basicConstraints = CA:false
subjectAltName = DNS:www.allowed.test
authorityKeyIdentifier = keyid
[server_email_allowed]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test, email:trader@allowed.test
authorityKeyIdentifier = keyid
[server_email_other]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test, email:trader@other.test
authorityKeyIdentifier = keyid
[server_other_name]
basicConstraints = CA:false
subjectAltName = DNS:server.example.test, otherName:1.3.6.1.4.1.55555.2;UTF8:trader
authorityKeyIdentifier = keyid
EOF

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

# sign <name> <subject CN> <key> <issuer cert, or "self"> <issuer key> <extension section> [from until]
sign() {
    local name=$1 cn=$2 k=$3 issuer=$4 issuer_key=$5 section=$6 from=${7:-$good_from} until=${8:-$good_until}
    local signer=(-cert "$issuer.pem" -keyfile "$issuer_key.key")
    [[ $issuer == self ]] && signer=(-selfsign -keyfile "$k.key")
    openssl req -new -key "$k.key" -subj "/CN=$cn" -out "$name.csr" 2>/dev/null
    openssl ca -batch -notext -config ca.cnf "${signer[@]}" -in "$name.csr" -out "$name.pem" \
        -startdate "$from" -enddate "$until" -extfile ext.cnf -extensions "$section" 2>/dev/null
}

key ca; key other_ca; key fake_ca; key inter; key leaf; key loop_a; key loop_b
ec_key ec_ca; ec_key ec_leaf

sign ca "Tolvane Test CA" ca self - root
sign other_ca "Tolvane Other CA" other_ca self - root
# Same name as the trusted authority, another key.
sign fake_ca "Tolvane Test CA" fake_ca self - root
# The trusted authority again: same name and key, other serial and dates.
sign ca_reissued "Tolvane Test CA" ca self - root 20210101000000Z 20481231235959Z
sign ec_ca "Tolvane EC Test CA" ec_ca self - root

sign inter "Tolvane Test Intermediate" inter ca ca intermediate
sign inter_open "Tolvane Open Intermediate" inter ca ca intermediate_open
sign inter_mid "Tolvane Middle Intermediate" inter inter_open inter intermediate
# Below an intermediate whose path length is 0.
sign inter_below "Tolvane Lower Intermediate" inter inter inter intermediate_open
sign inter_no_keycertsign "Tolvane Signing-only Intermediate" inter ca ca intermediate_no_keycertsign
sign not_ca "Tolvane Not A CA" inter ca ca not_ca
sign no_constraints "Tolvane Unconstrained Issuer" inter ca ca no_constraints
sign fake_inter "Tolvane Test Intermediate" inter fake_ca fake_ca intermediate

sign server "server.example.test" leaf ca ca server
sign server_ip "127.0.0.1" leaf ca ca server_ip
sign server_ip_as_dns "127.0.0.1" leaf ca ca server_ip_as_dns
sign server_wildcard "wildcard.example.test" leaf ca ca server_wildcard
sign server_partial_wildcard "foo.example.test" leaf ca ca server_partial_wildcard
sign server_no_san "server.example.test" leaf ca ca server_no_san
sign server_client_eku "server.example.test" leaf ca ca server_client_eku
sign server_keycertsign_only "server.example.test" leaf ca ca server_keycertsign_only
sign server_expired "server.example.test" leaf ca ca server 20000101000000Z 20010101000000Z
sign server_not_yet_valid "server.example.test" leaf ca ca server 20900101000000Z 20991231235959Z
sign server_unknown_ca "server.example.test" leaf other_ca other_ca server
sign server_via_inter "server.example.test" leaf inter inter server
sign server_via_two "server.example.test" leaf inter_mid inter server
sign server_below_pathlen "server.example.test" leaf inter_below inter server
sign server_via_no_keycertsign "server.example.test" leaf inter_no_keycertsign inter server
sign server_via_not_ca "server.example.test" leaf not_ca inter server
sign server_via_no_constraints "server.example.test" leaf no_constraints inter server
sign server_via_fake "server.example.test" leaf fake_inter inter server
sign server_ec "server.example.test" ec_leaf ec_ca ec_ca server
sign server_unknown_critical "server.example.test" leaf ca ca server_unknown_critical
sign server_unknown_noncritical "server.example.test" leaf ca ca server_unknown_noncritical
sign inter_name_constraints "Tolvane Constrained Intermediate" inter ca ca intermediate_name_constraints
sign server_via_name_constraints "server.example.test" leaf inter_name_constraints inter server
sign self_signed "server.example.test" leaf self - self_signed_server

# Two intermediates that name each other as issuer.
sign loop_b_seed "Tolvane Loop B" loop_b self - root
sign loop_a "Tolvane Loop A" loop_a loop_b_seed loop_b intermediate_open
sign loop_b "Tolvane Loop B" loop_b loop_a loop_a intermediate_open
sign server_via_loop "server.example.test" leaf loop_a loop_a server

# Nine intermediates in a row: a path longer than the check follows.
issuer=inter_open
for i in 1 2 3 4 5 6 7 8 9; do
    sign "long_$i" "Tolvane Long Chain $i" inter "$issuer" inter intermediate_open
    issuer=long_$i
done
sign server_via_long "server.example.test" leaf long_9 inter server

# Names, name constraints, self-issued authorities and known critical extensions.
key rollover
sign server_crl_critical "server.example.test" leaf ca ca server_crl_critical
# A key rollover: the authority's new key certified under its old one, same name.
sign rollover_old "Tolvane Rollover CA" inter ca ca intermediate
sign rollover_new "Tolvane Rollover CA" rollover rollover_old inter intermediate_open
sign server_via_rollover "server.example.test" leaf rollover_new rollover server

printf '[req]\ndistinguished_name = dn\nstring_mask = default\n[dn]\n' > printable.cnf
# The subject's attributes in the order of the policy: CN first, or O first.
printf '[o_first]\norganizationName = optional\ncommonName = optional\n' >> ca.cnf
# sign_dn <name> <subject, as -subj takes it> <printable|utf8> <key> <issuer cert> <issuer key> <extension section>
#         [policy]
sign_dn() {
    local name=$1 dn=$2 strings=$3 k=$4 issuer=$5 issuer_key=$6 section=$7 policy=${8:-any_name}
    local config=()
    [[ $strings == printable ]] && config=(-config printable.cnf)
    openssl req -new "${config[@]}" -key "$k.key" -subj "$dn" -out "$name.csr" 2>/dev/null
    openssl ca -batch -notext -config ca.cnf -policy "$policy" -cert "$issuer.pem" -keyfile "$issuer_key.key" \
        -in "$name.csr" -out "$name.pem" -startdate "$good_from" -enddate "$good_until" -extfile ext.cnf \
        -extensions "$section" 2>/dev/null
}
# One authority in PrintableString; leaves naming it as issuer in other encodings
# (made with a copy of it under that name and the same key).
sign_dn name_ca "/CN=Tolvane Name CA/O=Tolvane" printable inter ca ca intermediate_open
sign_dn name_ca_utf8 "/CN=Tolvane Name CA/O=Tolvane" utf8 inter ca ca intermediate_open
sign_dn name_ca_case "/CN=tolvane   name ca/O=TOLVANE" utf8 inter ca ca intermediate_open
sign_dn name_ca_reordered "/O=Tolvane/CN=Tolvane Name CA" utf8 inter ca ca intermediate_open o_first
sign server_issuer_utf8 "server.example.test" leaf name_ca_utf8 inter server
sign server_issuer_case "server.example.test" leaf name_ca_case inter server
sign server_issuer_reordered "server.example.test" leaf name_ca_reordered inter server

# Name constraints, on an intermediate or a trusted root.
key nc_root
sign nc_root "Tolvane Constrained Root" nc_root self - root_excluding_loopback
sign server_ip_under_nc_root "127.0.0.1" leaf nc_root nc_root server_ip
sign inter_allowed_only "Tolvane Allowed-only Intermediate" inter ca ca nc_allowed_only
# Under a DNS constraint the subject's common name is not a host name.
sign server_allowed "localhost" leaf inter_allowed_only inter server_allowed
sign server_localhost "localhost" leaf inter_allowed_only inter server_localhost
sign inter_directory "Tolvane Directory Intermediate" inter ca ca nc_directory
sign server_via_directory "server.example.test" leaf inter_directory inter server
sign_dn server_in_directory "/O=Tolvane/CN=server.example.test" utf8 leaf inter_directory inter server o_first
# The constrained authority's new key, self-issued under its name (outside its own constraint).
sign dir_rollover "Tolvane Directory Intermediate" rollover inter_directory inter intermediate_open
sign_dn server_via_dir_rollover "/O=Tolvane/CN=server.example.test" utf8 leaf dir_rollover rollover server o_first
sign inter_email "Tolvane E-mail Intermediate" inter ca ca nc_email
sign server_via_email "server.example.test" leaf inter_email inter server
sign server_email_allowed "server.example.test" leaf inter_email inter server_email_allowed
sign server_email_other "server.example.test" leaf inter_email inter server_email_other
# An e-mail address in the subject, as older certificates carry it.
sed -n '/^\[test_ca\]/,/^preserve/p' ca.cnf | sed 's/^\[test_ca\]/[test_ca_email]/; s/^email_in_dn = no/email_in_dn = yes/;
    s/^policy = any_name/policy = with_email/' >> ca.cnf
printf '[with_email]\ncommonName = optional\nemailAddress = optional\n' >> ca.cnf
openssl req -new -key leaf.key -subj "/CN=server.example.test/emailAddress=trader@other.test" \
    -out server_subject_email.csr 2>/dev/null
openssl ca -batch -notext -config ca.cnf -name test_ca_email -cert inter_email.pem -keyfile inter.key \
    -in server_subject_email.csr -out server_subject_email.pem -startdate "$good_from" -enddate "$good_until" \
    -extfile ext.cnf -extensions server 2>/dev/null
sign inter_other_name "Tolvane Other-name Intermediate" inter ca ca nc_other_name
sign server_other_name "server.example.test" leaf inter_other_name inter server_other_name
sign server_via_other_name "server.example.test" leaf inter_other_name inter server
sign inter_maximum "Tolvane Maximum Intermediate" inter ca ca nc_maximum
sign server_via_maximum "server.example.test" leaf inter_maximum inter server
sign inter_uri "Tolvane URI Intermediate" inter ca ca nc_uri
sign server_uri_allowed "server.example.test" leaf inter_uri inter server_uri_allowed
sign server_uri_other "server.example.test" leaf inter_uri inter server_uri_other
sign server_via_uri "server.example.test" leaf inter_uri inter server
sign inter_unreadable_nc "Tolvane Unreadable Intermediate" inter ca ca nc_unreadable
sign server_via_unreadable_nc "server.example.test" leaf inter_unreadable_nc inter server
# An authority below the constraint whose own name breaks it.
sign inter_outside "Tolvane Outside Intermediate" inter inter_name_constraints inter intermediate_outside
sign server_via_outside "server.example.test" leaf inter_outside inter server

# ---- Signatures, key strength, digests and strict reading ----
# sign_digest <digest> <sign's arguments>: sign, by another digest than sha256.
sign_digest() {
    local md=$1
    shift
    sed "s/^default_md = .*/default_md = $md/" ca.cnf > ca_digest.cnf
    mv ca.cnf ca_default.cnf
    mv ca_digest.cnf ca.cnf
    sign "$@"
    mv ca_default.cnf ca.cnf
}
# Certificates openssl will not make, from ones it made (see the script).
reshape() { /usr/bin/python3 "$here/reshape_certificate.py" "$@"; }
# An ECDSA signature whose r is shorter than the curve's size, and the same r
# written with a needless zero byte, which DER forbids.
sign sig_short_r_seed "server.example.test" ec_leaf ec_ca ec_ca server
reshape short-r sig_short_r_seed.pem ec_ca.key sig_short_r.pem sig_padded_r.pem
rm sig_short_r_seed.pem
# ECDSA by a P-384 key, and a digest longer than a P-256 key.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out sig_p384.key 2>/dev/null
sign sig_p384_inter "Tolvane P-384 Intermediate" sig_p384 ec_ca ec_ca intermediate
sign_digest sha384 sig_server_via_p384 "server.example.test" ec_leaf sig_p384_inter sig_p384 server
sign_digest sha512 sig_sha512_p256 "server.example.test" ec_leaf ec_ca ec_ca server

# Weak keys and digests, as OpenSSL rates them at security level 2.
rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key" 2>/dev/null; }
rsa_key weak_rsa_1024 1024
rsa_key weak_rsa_512 512
rsa_key weak_rsa_1962 1962
rsa_key weak_rsa_1963 1963
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-192 -out weak_p192.key 2>/dev/null
openssl genpkey -algorithm ED25519 -out weak_ed25519.key 2>/dev/null
sign weak_leaf_1024 "server.example.test" weak_rsa_1024 ca ca server
sign weak_leaf_512 "server.example.test" weak_rsa_512 ca ca server
sign weak_leaf_1962 "server.example.test" weak_rsa_1962 ca ca server
sign weak_leaf_1963 "server.example.test" weak_rsa_1963 ca ca server
sign weak_leaf_p192 "server.example.test" weak_p192 ec_ca ec_ca server
sign weak_leaf_ed25519 "server.example.test" weak_ed25519 ca ca server
sign weak_leaf_unknown_ca "server.example.test" weak_rsa_1024 other_ca other_ca server
sign weak_inter "Tolvane Weak Intermediate" weak_rsa_1024 ca ca intermediate
sign weak_server_via_inter "server.example.test" leaf weak_inter weak_rsa_1024 server
sign weak_ca "Tolvane Weak CA" weak_rsa_1024 self - root
sign weak_server_via_ca "server.example.test" leaf weak_ca weak_rsa_1024 server
sign_digest sha1 weak_leaf_sha1 "server.example.test" leaf ca ca server
sign_digest md5 weak_leaf_md5 "server.example.test" leaf ca ca server
sign_digest sha1 weak_leaf_sha1_client "server.example.test" leaf ca ca server_client_eku
sign_digest sha1 weak_inter_sha1 "Tolvane SHA-1 Intermediate" inter ca ca intermediate
sign weak_server_via_sha1 "server.example.test" leaf weak_inter_sha1 inter server
sign_digest md5 weak_inter_md5 "Tolvane MD5 Intermediate" inter ca ca intermediate
sign weak_server_via_md5 "server.example.test" leaf weak_inter_md5 inter server
# A trusted root whose own signature is by SHA-1: that one is not judged.
sign_digest sha1 weak_sha1_ca "Tolvane SHA-1 CA" inter self - root
sign weak_server_via_sha1_ca "server.example.test" leaf weak_sha1_ca inter server

# Certificates read strictly: an extension twice, another signature algorithm
# inside than outside, explicit curve parameters, a Netscape type for clients.
cat >> ext.cnf <<'EOF'
[strict_netscape_client]
basicConstraints = CA:false
nsCertType = client
subjectAltName = DNS:server.example.test
authorityKeyIdentifier = keyid
[strict_netscape_server]
basicConstraints = CA:false
nsCertType = server
subjectAltName = DNS:server.example.test
authorityKeyIdentifier = keyid
EOF
reshape duplicate-extension server.pem ca.key strict_twice_san.pem 2.5.29.17
reshape duplicate-extension server_unknown_noncritical.pem ca.key strict_twice_unknown.pem 1.3.6.1.4.1.55555.1
reshape duplicate-extension inter.pem ca.key strict_inter_twice.pem 2.5.29.19
reshape inner-algorithm server.pem ca.key strict_inner_algorithm.pem 1.2.840.113549.1.1.12
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit \
    -out strict_explicit.key 2>/dev/null
sign strict_explicit_leaf "server.example.test" strict_explicit ec_ca ec_ca server
sign strict_explicit_inter "Tolvane Explicit Curve Intermediate" strict_explicit ec_ca ec_ca intermediate
sign strict_server_via_explicit "server.example.test" ec_leaf strict_explicit_inter strict_explicit server
sign strict_netscape_client "server.example.test" leaf ca ca strict_netscape_client
sign strict_netscape_server "server.example.test" leaf ca ca strict_netscape_server

{
    echo "// Made by make_test_certificates.sh at build time; not edited by hand."
    echo "struct TestCertificate {"
    echo "    const char* name;"
    echo "    const char* pem;"
    echo "};"
    echo "inline constexpr TestCertificate test_certificates[] = {"
    for pem in *.pem; do
        echo "    {\"${pem%.pem}\", R\"PEM($(cat "$pem"))PEM\"},"
    done
    echo "};"
} > "$out.tmp"
mv "$out.tmp" "$out"
