#!/usr/bin/env node
// A Matter controller for tests: matter.js's CommissioningController driven
// step by step from the command line. It judges a device it did not write:
// matter.js's own reference light or our simulated one.
//
//   node controller.mjs --storage DIR [--address IP[%IF]] [--port 5540]
//        [--passcode N] [--discriminator N] [--steps commission,read,toggle,subscribe,remove]
//        [--reconnect] [--expect-fail] [--toggle-rtt N] [--timeout STEP=SECONDS ...]
//
// Steps run in the order given; each prints one JSON line on stdout when it
// has passed ({"step":"commissioned","nodeId":"...","ms":...}), and a failure
// prints {"failed":STEP,"error":WHAT_MATTER_JS_SAID} and a sentence on stderr
// and ends the run with status 1. Status 0 only when every step asked for
// passed. matter.js's own log goes to stderr.
//
// --address: the device's known address (a link-local one needs %IF); without
//   it the device is found by DNS-SD from --discriminator.
// --storage: the controller's fabric and nodes (MATTER_STORAGE_PATH); a fresh
//   directory per test, kept between runs for --reconnect.
// --reconnect: no commissioning; the node already in the storage is reached
//   over CASE (operational DNS-SD) and the steps run on it (default: read).
// --expect-fail: commissioning first with a wrong passcode, which must be
//   refused, then with --passcode, which must succeed (the window stays usable).
//   Meant with --address: by DNS-SD matter.js drops the refusing device and
//   goes on looking for another one until its discovery gives up (minutes).
// --toggle-rtt N: N toggles, each timed from the invoke to its response; one
//   line each, and the median and 90th percentile on the last line.
import { parseOptions, emit, failAndExit, describeError, prepareMatterJs } from "./cli_options.mjs";

const STEP_NAMES = ["commission", "read", "toggle", "subscribe", "remove"];
// Seconds a step may take before it counts as failed: generous, because they
// only turn a hang into a failure. Discovery by DNS-SD may take matter.js up
// to 3 minutes; a commissioning by known address about 10 s on a quiet machine.
const DEFAULT_TIMEOUT_S = { commission: 240, refuse: 120, connect: 120, read: 60, toggle: 60, subscribe: 90, remove: 60, rtt: 60 };

const options = parseOptions(process.argv.slice(2), {
    address: { kind: "string", help: "known address of the device, IP or IP%IF (default: DNS-SD discovery)" },
    port: { kind: "integer", initial: 5540, help: "the device's UDP port with --address" },
    passcode: { kind: "integer", initial: 20202021, help: "setup passcode" },
    discriminator: { kind: "integer", initial: 3840, help: "long discriminator (0..4095)" },
    storage: { kind: "string", help: "the controller's storage directory (required)" },
    steps: { kind: "list", initial: undefined, help: `comma-separated subset of ${STEP_NAMES.join(",")} in any order` },
    reconnect: { kind: "flag", help: "use the node already commissioned in --storage (CASE, then the steps; default read)" },
    "expect-fail": { kind: "flag", help: "a wrong passcode must be refused before the right one succeeds" },
    "toggle-rtt": { kind: "integer", initial: 0, help: "measure N toggle round trips (before remove)" },
    timeout: { kind: "list", initial: [], help: "STEP=SECONDS, per step (commission, refuse, connect, read, toggle, subscribe, remove, rtt)" },
});

function refuseUsage(message) {
    process.stderr.write(`${process.argv[1]}: ${message}\n`);
    process.exit(2);
}
if (!options.storage) refuseUsage("--storage DIR is required (a fresh directory per test)");
const steps = options.steps ?? (options.reconnect ? ["read"] : STEP_NAMES);
for (const step of steps) if (!STEP_NAMES.includes(step)) refuseUsage(`unknown step "${step}": the steps are ${STEP_NAMES.join(",")}`);
if (options.reconnect && steps.includes("commission")) refuseUsage("--reconnect uses a node already commissioned: leave commission out of --steps");
if (!options.reconnect && !steps.includes("commission")) refuseUsage("without --reconnect the steps must include commission");
const timeouts = { ...DEFAULT_TIMEOUT_S };
for (const entry of options.timeout) {
    const [step, seconds] = entry.split("=");
    if (!(step in timeouts) || !/^\d+$/.test(seconds ?? "")) refuseUsage(`--timeout takes STEP=SECONDS with STEP one of ${Object.keys(timeouts).join(",")}, not "${entry}"`);
    timeouts[step] = Number(seconds);
}

// matter.js reads its storage path and log settings from the environment
// when it is first imported.
process.env.MATTER_STORAGE_PATH = options.storage;
await prepareMatterJs();
const { Environment, GeneralCommissioning, OnOff } = await import("@matter/main").then(async main => ({
    ...main,
    ...(await import("@matter/main/clusters")),
}));
const { CommissioningController } = await import("@project-chip/matter.js");

/** Runs `work` as step `name`: at most its time-out, failing the run when it throws or hangs. */
async function step(name, work, hint) {
    let timer;
    const limit = timeouts[name];
    const hang = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no result within ${limit} s`)), limit * 1000);
    });
    try {
        return await Promise.race([work(), hang]);
    } catch (error) {
        failAndExit(name, error, hint);
    } finally {
        clearTimeout(timer);
    }
}

const elapsedMs = start => Math.round(performance.now() - start);

function discovery() {
    const identifierData = { longDiscriminator: options.discriminator };
    if (options.address === undefined) return { identifierData };
    return { identifierData, knownAddress: { ip: options.address, port: options.port, type: "udp" } };
}

async function commission(passcode) {
    return controller.commissionNode(
        {
            commissioning: {
                regulatoryLocation: GeneralCommissioning.RegulatoryLocationType.IndoorOutdoor,
                regulatoryCountryCode: "XX",
            },
            discovery: discovery(),
            passcode,
        },
        { connectNodeAfterCommissioning: false },
    );
}

/** A passcode the device surely does not have: valid in form, but not --passcode. */
function wrongPasscode() {
    return options.passcode === 20202022 ? 20202023 : 20202022;
}

const controller = new CommissioningController({
    environment: { environment: Environment.default, id: "test-controller" },
    autoConnect: false,
    adminFabricLabel: "vumo test",
});
await step("connect", () => controller.start());

let nodeId;
let node;
const rtts = [];

async function onOffEndpoint() {
    if (node === undefined) {
        const start = performance.now();
        node = await controller.getNode(nodeId);
        // Subscribing keeps the device's reports coming (step subscribe).
        node.connect({ autoSubscribe: steps.includes("subscribe") });
        await node.events.initializedFromRemote;
        emit({ step: "connected", nodeId, ms: elapsedMs(start) });
    }
    const endpoint = node.parts.get(1);
    if (endpoint === undefined) throw new Error("the node has no endpoint 1 (the light)");
    const onOff = endpoint.getClusterClient(OnOff.Cluster);
    if (onOff === undefined) throw new Error("endpoint 1 has no On/Off cluster");
    return onOff;
}

const readOnOff = async () => (await onOffEndpoint()).getOnOffAttribute(true);

/** Invokes Toggle; resolves when the device has answered. */
async function toggle() {
    const onOff = await onOffEndpoint();
    await onOff.toggle();
}

const actions = {
    async commission() {
        if (options["expect-fail"]) {
            const wrong = wrongPasscode();
            const start = performance.now();
            let accepted = false;
            await step("refuse", async () => {
                try {
                    await commission(wrong);
                    accepted = true;
                } catch (error) {
                    emit({ step: "refused", passcode: wrong, error: describeError(error), ms: elapsedMs(start) });
                }
            });
            if (accepted) failAndExit("refuse", new Error(`the device accepted the wrong passcode ${wrong}`));
        }
        const start = performance.now();
        nodeId = await step("commission", () => commission(options.passcode),
            options.address === undefined ? "the device is looked for by DNS-SD (_matterc._udp, _L" + options.discriminator + "): is its mDNS reachable here?" : "");
        emit({ step: "commissioned", nodeId, ms: elapsedMs(start) });
    },
    async read() {
        await step("read", onOffEndpoint);
        const start = performance.now();
        const value = await step("read", readOnOff);
        if (typeof value !== "boolean") failAndExit("read", new Error(`OnOff read as ${JSON.stringify(value)}, not a boolean`));
        emit({ step: "read", onOff: value, ms: elapsedMs(start) });
    },
    async toggle() {
        const before = await step("toggle", readOnOff);
        const start = performance.now();
        await step("toggle", toggle);
        const ms = elapsedMs(start);
        const after = await step("toggle", readOnOff);
        if (after === before) failAndExit("toggle", new Error(`OnOff stayed ${before} after Toggle was answered`));
        emit({ step: "toggled", onOff: after, ms });
    },
    async subscribe() {
        await step("subscribe", async () => {
            await onOffEndpoint();
            const before = await readOnOff();
            const start = performance.now();
            const report = new Promise(resolve => {
                const listener = ({ path, value }) => {
                    if (path.endpointId === 1 && path.clusterId === OnOff.Cluster.id && path.attributeName === "onOff" && value === !before) {
                        node.events.attributeChanged.off(listener);
                        resolve();
                    }
                };
                node.events.attributeChanged.on(listener);
            });
            await toggle();
            await report;
            emit({ step: "subscribed", onOff: !before, ms: elapsedMs(start) });
        });
    },
    async rtt() {
        for (let i = 1; i <= options["toggle-rtt"]; i++) {
            const start = performance.now();
            await step("rtt", toggle);
            rtts.push(performance.now() - start);
            emit({ step: "toggle-rtt", i, ms: Math.round(rtts.at(-1) * 10) / 10 });
        }
    },
    async remove() {
        await step("remove", onOffEndpoint);
        const start = performance.now();
        await step("remove", () => node.decommission());
        emit({ step: "removed", nodeId, ms: elapsedMs(start) });
        node = undefined;
    },
};

if (options.reconnect) {
    const nodes = controller.getCommissionedNodes();
    if (nodes.length !== 1) {
        failAndExit("connect", new Error(`the storage ${options.storage} holds ${nodes.length} commissioned nodes, not 1`),
            "run the controller with --steps commission (and without remove) on this storage first");
    }
    nodeId = nodes[0];
    await step("connect", onOffEndpoint);
}
const plan = [...steps];
if (options["toggle-rtt"] > 0) {
    const at = plan.indexOf("remove");
    plan.splice(at < 0 ? plan.length : at, 0, "rtt");
}
for (const name of plan) await actions[name]();

await node?.disconnect();
await controller.close();
if (rtts.length > 0) {
    const sorted = [...rtts].sort((a, b) => a - b);
    const percentile = p => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
    const round = ms => Math.round(ms * 10) / 10;
    emit({ step: "toggle-rtt-summary", n: sorted.length, medianMs: round(percentile(50)), p90Ms: round(percentile(90)) });
}
process.exit(0);
