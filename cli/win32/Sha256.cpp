/*
 * Computes a SHA-256 digest as hex through Windows' BCrypt. The constructor opens the provider and
 * then the hash; if either fails the hash stays null, updates do nothing and the result is an
 * empty string.
 */
#include "cli/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

struct CSha256::State
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

CSha256::CSha256() : m_state(std::make_unique<State>())
{
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    {
        m_state->algorithm = nullptr;
        return;
    }
    // The hash object's memory is BCrypt's own (a null buffer), as Windows 7 and later allow.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0)))
        m_state->hash = nullptr;
}

CSha256::~CSha256()
{
    // The hash goes first, since it was created from the provider closed below.
    if (m_state->hash != nullptr)
        BCryptDestroyHash(m_state->hash);
    if (m_state->algorithm != nullptr)
        BCryptCloseAlgorithmProvider(m_state->algorithm, 0);
}

bool CSha256::Ready() const
{
    return m_state->hash != nullptr;
}

void CSha256::Update(const void* data, size_t size)
{
    if (!Ready())
        return;
    // BCrypt takes at most 4 GiB a call.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        // Pieces of at most 1 GiB keep the size within a ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG part = size > 0x40000000 ? 0x40000000 : ULONG(size);
        // The cast only satisfies the signature: BCrypt does not modify the input.
        BCryptHashData(m_state->hash, const_cast<PUCHAR>(bytes), part, 0);
        bytes += part;
        size -= part;
    }
}

std::string CSha256::Finish()
{
    if (!Ready())
        return {};
    unsigned char digest[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(m_state->hash, digest, sizeof digest, 0)))
        return {};
    return HexOfBytes(digest, sizeof digest);
}
