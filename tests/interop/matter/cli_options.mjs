// What the controller and the reference light share: their command lines,
// their JSON lines on stdout, and matter.js's log kept off stdout.
//
// stdout carries only our JSON lines (one object per line), so that a
// harness can wait for exactly the line it needs; everything matter.js logs
// goes to stderr, which the harness keeps in a file.

/** Writes one JSON line on stdout; bigints (node IDs) become decimal strings. */
export function emit(record) {
    process.stdout.write(JSON.stringify(record, (_key, value) => (typeof value === "bigint" ? value.toString() : value)) + "\n");
}

/** The text of what matter.js threw, with its cause chain. */
export function describeError(error) {
    const parts = [];
    for (let e = error; e !== undefined && e !== null && parts.length < 4; e = e.cause) {
        parts.push(e instanceof Error ? `${e.name}: ${e.message}` : String(e));
    }
    return parts.join(" <- ");
}

/** Reports a failed step (a JSON line and a sentence on stderr) and ends the process with status 1. */
export function failAndExit(step, error, hint = "") {
    const text = describeError(error);
    emit({ failed: step, error: text });
    process.stderr.write(`${process.argv[1]}: step "${step}" failed: ${text}${hint ? `\n  ${hint}` : ""}\n`);
    process.exit(1);
}

/**
 * Parses `--name value` / `--flag` options against a table
 * {name: {kind: "integer"|"string"|"flag"|"list", initial, help}}.
 * An unknown option or a malformed value prints the usage and exits with
 * status 2; --help prints it and exits with status 0.
 */
export function parseOptions(argv, table) {
    const usage = () =>
        Object.entries(table)
            .map(([name, o]) => `  --${name}${o.kind === "flag" ? "" : " VALUE"}  ${o.help}` + (o.initial !== undefined && o.kind !== "flag" && `${o.initial}` !== "" ? ` (default ${o.initial})` : ""))
            .join("\n");
    const refuse = message => {
        process.stderr.write(`${process.argv[1]}: ${message}\noptions:\n${usage()}\n`);
        process.exit(2);
    };
    const options = {};
    for (const [name, o] of Object.entries(table)) options[name] = o.kind === "flag" ? false : o.initial;
    if (argv.includes("--help")) {
        process.stdout.write(`options of ${process.argv[1]}:\n${usage()}\n`);
        process.exit(0);
    }
    for (let i = 0; i < argv.length; i++) {
        const name = argv[i].replace(/^--/, "");
        const o = table[name];
        if (!argv[i].startsWith("--") || o === undefined) refuse(`unknown option "${argv[i]}"`);
        if (o.kind === "flag") {
            options[name] = true;
            continue;
        }
        const value = argv[++i];
        if (value === undefined) refuse(`--${name} needs a value`);
        if (o.kind === "integer") {
            if (!/^\d+$/.test(value)) refuse(`--${name} takes a decimal number, not "${value}"`);
            options[name] = Number(value);
        } else if (o.kind === "list") {
            options[name] = [...(options[name] === o.initial ? [] : options[name]), ...value.split(",").filter(Boolean)];
        } else {
            options[name] = value;
        }
    }
    return options;
}

/**
 * Prepares matter.js's import: call after parseOptions, before importing it.
 * matter.js takes `--name value` command-line arguments as its own settings
 * (our --storage would clash with its storage.path), so they are removed
 * from process.argv; and its log (with anything else written to the console)
 * goes to stderr as plain text.
 */
export async function prepareMatterJs() {
    process.argv.splice(2);
    console.log = console.info = console.debug = console.error;
    const { Logger } = await import("@matter/main");
    Logger.format = process.env.MATTER_LOG_FORMAT ?? "plain";
    for (const destination of Object.values(Logger.destinations)) {
        destination.write = text => process.stderr.write(text + "\n");
    }
}
