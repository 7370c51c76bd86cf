// Host object for a page served over HTTP: each call is one POST of
// {"id", "name", "args"} to /__bridge, answered with {"ok": true, "value": ...} or
// {"ok": false, "error": "text"}. Events are delivered by the test driver through __emit.
(() => {
  let nextCall = 1;
  let nextListener = 1;
  const listeners = new Map();
  window.__VELMORA__ = {
    async invoke(name, args) {
      const text = JSON.stringify({ id: nextCall++, name, args: args ?? {} });
      const response = await fetch("/__bridge", { method: "POST", headers: { "content-type": "application/json" }, body: text });
      const answer = await response.json();
      if (answer.ok) return answer.value ?? null;
      throw String(answer.error);
    },
    async listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    __resolve() {
      // Answers come back in the POST responses.
    },
    __emit(event, json) {
      const payload = JSON.parse(json);
      for (const l of listeners.values()) if (l.event === event) l.handler(payload);
    },
  };
})();
