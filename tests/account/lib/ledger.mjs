// What the teacher did on the devices, as the test saw it, and the checks of the end state.
//
// A version of a row is its id with its whole JSON text: the text is what the fingerprints
// compare. Every deliberate change (found by comparing a device's state before and after one of
// the teacher's operations) records its versions: an edit gives the new version the one before
// as parent, an addition has none, a deletion names the id. A push carries the versions its
// device made and the deletions it made; once its reply has been taken in, they are
// acknowledged.
//
// The checks, on the end state every device and the service agree on:
// - an acknowledged version is there, or a version built on it, or one made on another branch
//   (a concurrent edit may win its conflict); it is lost when the row is gone though nobody ever
//   deleted it, or when an older version it was built on took its place again;
// - a row whose deletion was acknowledged is not there again, unless some device added it
//   again afterwards (undo), or it carries a version the deleting device had never seen (a
//   concurrent edit beats a deletion).
export const keyOf = (it) => it.id + '|' + JSON.stringify(it);

export function flat(snap) {
  const out = new Map();
  for (const [day, list] of Object.entries(snap.days)) for (const it of list) out.set(it.id, { day, key: keyOf(it) });
  return out;
}

export class Ledger {
  constructor() {
    this.parent = new Map(); // version -> the version it was edited from
    this.madeBy = new Map(); // device -> versions it made and has not had acknowledged
    this.seen = new Map(); // device -> every version it has held
    this.pendingDel = new Map(); // device -> deletions not yet acknowledged: { id, day, step }
    this.acked = new Map(); // version -> the step of its acknowledgement
    this.ackedDel = []; // { id, dev, step, forbidden: versions the device had seen }
    this.deleted = new Set(); // ids some device deliberately deleted
    this.added = new Map(); // id -> steps at which a device added it
    this.log = [];
  }

  look(dev, snap) {
    if (!this.seen.has(dev)) this.seen.set(dev, new Set());
    const seen = this.seen.get(dev);
    for (const { key } of flat(snap).values()) seen.add(key);
  }

  // One deliberate operation on `dev`: the state before and after.
  change(dev, step, before, after) {
    const a = flat(before);
    const b = flat(after);
    if (!this.madeBy.has(dev)) this.madeBy.set(dev, new Set());
    if (!this.pendingDel.has(dev)) this.pendingDel.set(dev, []);
    for (const [id, now] of b) {
      const was = a.get(id);
      if (was && was.key === now.key) continue;
      if (was) {
        if (!this.parent.has(now.key)) this.parent.set(now.key, was.key);
      } else {
        if (!this.added.has(id)) this.added.set(id, []);
        this.added.get(id).push(step);
      }
      this.madeBy.get(dev).add(now.key);
    }
    for (const [id, was] of a) {
      if (b.has(id)) continue;
      this.deleted.add(id);
      this.pendingDel.get(dev).push({ id, day: was.day, step });
    }
    this.look(dev, after);
  }

  // A push of `dev` as the service received it: what it carries of the device's own work.
  carried(dev, body) {
    const days = body && body.days && typeof body.days === 'object' ? body.days : {};
    const made = this.madeBy.get(dev) || new Set();
    const versions = [];
    for (const list of Object.values(days)) for (const it of list) if (made.has(keyOf(it))) versions.push(keyOf(it));
    const dels = [];
    for (const d of this.pendingDel.get(dev) || []) {
      const list = days[d.day];
      if (Array.isArray(list) && !list.some((it) => it.id === d.id)) {
        const forbidden = new Set([...(this.seen.get(dev) || [])].filter((k) => k.startsWith(d.id + '|')));
        dels.push({ ...d, dev, forbidden });
      }
    }
    return { versions, dels };
  }

  // The reply of a push that carried `c` was taken in by its device at `step`.
  acknowledged(dev, c, step) {
    for (const v of c.versions) if (!this.acked.has(v)) this.acked.set(v, step);
    for (const d of c.dels) {
      this.ackedDel.push({ ...d, ackStep: step });
      const list = this.pendingDel.get(dev) || [];
      const i = list.findIndex((x) => x.id === d.id && x.step === d.step);
      if (i >= 0) list.splice(i, 1);
    }
  }

  ancestors(v) {
    const out = new Set();
    for (let p = this.parent.get(v); p && !out.has(p); p = this.parent.get(p)) out.add(p);
    return out;
  }

  // The faults of an end state, empty when there is none: { text, id, key } (key: the version
  // that should not be there, when one is).
  check(end) {
    const fin = flat(end);
    const faults = [];
    for (const [v, step] of this.acked) {
      const id = v.slice(0, v.indexOf('|'));
      const now = fin.get(id);
      if (!now) {
        if (!this.deleted.has(id)) faults.push({ id, text: `lost: row ${id} (acknowledged at step ${step} as ${v}) is gone, and no device deleted it` });
      } else if (now.key !== v && this.ancestors(v).has(now.key))
        faults.push({ id, key: now.key, text: `lost: row ${id} acknowledged at step ${step} as ${v} is back at an older version ${now.key}` });
    }
    for (const d of this.ackedDel) {
      const now = fin.get(d.id);
      if (!now) continue;
      if ((this.added.get(d.id) || []).some((s) => s > d.step)) continue;
      if (d.forbidden.has(now.key))
        faults.push({ id: d.id, key: now.key, text: `resurrected: row ${d.id} deleted on ${d.dev} at step ${d.step} (acknowledged at step ${d.ackStep}) is back as ${now.key}` });
    }
    return faults;
  }
}
