// `crypto`: the key storage from the command line. Lists, reads, writes,
// generates, wipes and dumps keys in the radio's flash, makes an ECDSA P-256
// key pair with its certificate signing request in one step, and sets the
// storage's read-only switch. Every subcommand ends its output with a line
// "RET: 0" on success or "RET: 1" on failure; arguments that do not parse
// exactly (a number with trailing text, a partition other than 0 or 1, a key
// type above 15, key data of the wrong length) are refused with the
// subcommand's usage and "RET: 1" before anything is read or written.
//
// Runs on the command's own thread (4,096 bytes of stack); blocks on the
// radio's flash commands. Waits for record "wifi" first: by then the radio
// answers flash commands.
#pragma once

struct PipeSide;
struct QuorString;

void crypto_command(PipeSide* pipe, QuorString* args, void* context);
