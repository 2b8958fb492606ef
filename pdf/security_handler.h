// Authorises passwords of encrypted documents under the standard password
// security handler and derives the file key that decrypts their objects.
#pragma once

#include <cstdint>
#include <memory>

#include "pdf/crypt_algorithm.h"
#include "pdf/object.h"

class GrowString;

// Asks the user for a password; null gives up.
class DocumentUi {
public:
    virtual ~DocumentUi() = default;
    virtual GrowString* askPassword() = 0;
};

struct PasswordPair {
    std::unique_ptr<GrowString> owner;
    std::unique_ptr<GrowString> user;
};

// One authorisation attempt; the source document deletes it afterwards.
class EncryptionHandler {
public:
    explicit EncryptionHandler(DocumentUi* ui) : ui_(ui) {}
    virtual ~EncryptionHandler() = default;

    // The handler for encryptDict, or null when its filter is not the standard one.
    // trailer gives the file ID; ui, when set, is asked for passwords.
    static EncryptionHandler* create(DocumentUi* ui, PdfDict* trailer, PdfValue* encryptDict);

    virtual int isUnencrypted() const { return 0; }
    virtual PasswordPair* makeAuthData(const GrowString* owner, const GrowString* user);
    virtual PasswordPair* askPasswordFromUi();
    virtual void freeAuthData(PasswordPair* pair) { delete pair; }
    virtual int authorize(const PasswordPair* pair) = 0;
    virtual int permissions() const = 0;
    virtual int ownerPasswordOk() const = 0;
    virtual const uint8_t* fileKey() const = 0;
    virtual int fileKeyLength() const = 0;
    virtual int version() const = 0;
    virtual CryptAlgorithm algorithm() const = 0;
    virtual const GrowString* ownerString() const = 0;
    virtual const GrowString* userString() const = 0;
    virtual const GrowString* fileId() const = 0;

    // 1 when a given password, or one of up to three asked for, is accepted.
    int checkPasswords(const GrowString* owner, const GrowString* user);

protected:
    DocumentUi* ui_;
};

class PasswordEncryptionHandler : public EncryptionHandler {
public:
    PasswordEncryptionHandler(DocumentUi* ui, PdfDict* trailer, PdfDict* encryptDict);
    ~PasswordEncryptionHandler() override;

    int isUnencrypted() const override { return version_ == -1 && revision_ == -1; }
    int authorize(const PasswordPair* pair) override;
    int permissions() const override { return permissions_; }
    int ownerPasswordOk() const override { return ownerOk_; }
    const uint8_t* fileKey() const override { return fileKey_; }
    int fileKeyLength() const override { return keyLength_; }
    int version() const override { return version_; }
    CryptAlgorithm algorithm() const override { return algorithm_; }
    const GrowString* ownerString() const override { return ownerString_.get(); }
    const GrowString* userString() const override { return userString_.get(); }
    const GrowString* fileId() const override { return fileId_.get(); }

private:
    void readCryptFilters(PdfDict* encryptDict);

    int permissions_ = 0;
    int ownerOk_ = 0;
    uint8_t fileKey_[32] = {};
    int keyLength_ = 5;
    int version_ = 0;
    int revision_ = 0;
    CryptAlgorithm algorithm_ = CryptAlgorithm::Rc4;
    int encryptMetadata_ = 1;
    // The dictionary gave no usable key length (revisions 3 and 4).
    bool guessKeyLength_ = false;
    std::unique_ptr<GrowString> ownerString_, userString_, ownerKeyString_, userKeyString_, fileId_;
    int usable_ = 0;
};

// Everything the key derivation reads from the encryption dictionary.
struct KeyDerivationInput {
    int version;
    int revision;
    int keyLength;
    const GrowString* ownerString;
    const GrowString* userString;
    const GrowString* ownerKeyString;
    const GrowString* userKeyString;
    int permissions;
    const GrowString* fileId;
    int encryptMetadata;
};

// 1 and the file key when the owner or user password is accepted.
int derive_file_key(const KeyDerivationInput& in, const GrowString* owner, const GrowString* user,
                    uint8_t* fileKey, int* ownerOk);
int derive_user_file_key(const KeyDerivationInput& in, const uint8_t* paddedUser, uint8_t* fileKey);
