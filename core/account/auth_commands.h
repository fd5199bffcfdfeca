#pragma once
// The account client in one include: transport, account folder, session vault, device
// signing, session store, sign-in and session check, registration and recovery.
#include "core/account/account_folder.h"
#include "core/account/account_transport.h"
#include "core/account/auth_recovery.h"
#include "core/account/auth_session.h"
#include "core/account/auth_store.h"
#include "core/account/device_signing.h"
#include "core/account/session_vault.h"
