#include "shared_signin/context.hpp"

namespace shared_signin {

SigninContext make_signin_context(std::filesystem::path dir)
{
    SigninContext context;
    context.dir = std::move(dir);
    context.key = vault_key();
    context.lock_timeout = SIGNIN_LOCK_TIMEOUT;
    context.client = signin_http_client();
    return context;
}

std::string SigninError::code() const
{
    switch (kind) {
    case Kind::Busy: return "busy";
    case Kind::Refused: return "refused";
    case Kind::NoVault: return "no-vault";
    case Kind::Other: return text;
    }
    return text;
}

base::Result<std::optional<SharedRecord>> load_shared_record(const SigninContext& context)
{
    return load_shared_record(context.key);
}

} // namespace shared_signin
