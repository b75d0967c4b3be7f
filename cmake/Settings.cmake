# The product's build settings, in one place. Everything that names the ecosystem's hosts, the
# maker's domain or the product's display titles reads these values (generated settings.hpp, the
# bridge script, the test harness).
set(TQ_APP_HOST "app.tulve.io")
set(TQ_SECOND_HOST "play.tulve.io")
set(TQ_MAKER_DOMAIN "tulve.io")
set(TQ_REVERSE_DOMAIN "io.tulve")
set(TQ_PANEL_URL "https://${TQ_APP_HOST}/app/dorvantel?standalone=1&sv=1.0.0.3")
set(TQ_ECOSYSTEM_ORIGIN "https://${TQ_APP_HOST}")
set(TQ_SECOND_HOST_ORIGIN "https://${TQ_SECOND_HOST}")
set(TQ_MAKER_SUBDOMAINS_ORIGIN "https://*.${TQ_MAKER_DOMAIN}")
set(TQ_KEYRING_SERVICE "${TQ_REVERSE_DOMAIN}.desktop.signin")
set(TQ_APP_IDENTIFIER "${TQ_REVERSE_DOMAIN}.desktop.dorvantel")
set(TQ_TITLE_EN "Tulve Dorvantel")
set(TQ_TITLE_FA "تولو دوروانتل")
# The package's one-line description (the application manifest's and the Debian package's).
set(TQ_PACKAGE_DESCRIPTION "Tulve desktop standalone — dorvantel")
