#!/bin/sh
# Runs a program that trusts exactly the certificates in the directory $TOLVANA_TRUSTED_CERTS
# (hashed with `openssl rehash`) in place of the system's trust store:
#   TOLVANA_TRUSTED_CERTS=DIR with-trusted-certificates.sh PROGRAM [ARGS...]
#
# Qt 6.4's OpenSSL backend reads trust anchors only from fixed system directories
# (/etc/ssl/certs on Debian); it ignores SSL_CERT_FILE and SSL_CERT_DIR. So the program gets a
# private mount namespace in which DIR is /etc/ssl/certs; nothing changes outside it. The
# process id stays the program's own (every step execs). Needs root (CAP_SYS_ADMIN).
set -eu
: "${TOLVANA_TRUSTED_CERTS:?names the directory of trusted certificates}"
exec unshare --mount --propagation private -- \
  sh -c 'mount --bind "$TOLVANA_TRUSTED_CERTS" /etc/ssl/certs && exec "$@"' with-trusted-certificates "$@"
