/*
 * Computes a SHA-256 digest as hex through OpenSSL's EVP interface. One context lives from
 * constructor to destructor, and a null context marks a failed set-up: updates then do nothing and
 * the result is an empty string.
 */
#include "cli/Sha256.h"

#include <openssl/evp.h>

struct CSha256::State
{
    EVP_MD_CTX* context = nullptr;
};

CSha256::CSha256() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context != nullptr && EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1)
    {
        // Freed and nulled here, so that Ready needs one test for both ways the set-up can fail.
        EVP_MD_CTX_free(m_state->context);
        m_state->context = nullptr;
    }
}

CSha256::~CSha256()
{
    EVP_MD_CTX_free(m_state->context);
}

bool CSha256::Ready() const
{
    return m_state->context != nullptr;
}

void CSha256::Update(const void* data, size_t size)
{
    if (Ready())
        EVP_DigestUpdate(m_state->context, data, size);
}

std::string CSha256::Finish()
{
    if (!Ready())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    return HexOfBytes(digest, length);
}
