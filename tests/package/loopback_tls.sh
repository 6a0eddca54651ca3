# Sourced by the package tests: `loopback_certificate DIR` makes a test CA (DIR/ca.pem) and, signed by it,
# a certificate for 127.0.0.1 (DIR/server.pem, DIR/server.key), valid for two days. The address is named
# as a DNS name too: curl's Schannel check on Windows matches the host against DNS names only.
loopback_certificate() {
  local dir=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/ca.key" \
    -out "$dir/ca.pem" -days 2 -subj '/CN=Tovik Test CA' 2>/dev/null &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/server.key" \
      -out "$dir/server.csr" -subj '/CN=127.0.0.1' 2>/dev/null &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n' >"$dir/ext.cnf" &&
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
      -out "$dir/server.pem" -days 2 -extfile "$dir/ext.cnf" 2>/dev/null
}
