// The agent's object handles: small positive integers standing for objects the host
// holds. An id is never handed out again while it is live, and a value that was never
// issued, or was freed, is refused rather than trusted.
using System.Collections.Generic;

namespace Halyard
{
    internal sealed class ObjectTable
    {
        private readonly object gate = new object();
        private readonly Dictionary<int, object> live = new Dictionary<int, object>();
        private int last;

        // A new handle for `value`; 0 for null. Each call issues its own handle, also
        // for an object that already has one, so that each is freed on its own.
        public int Add(object value)
        {
            if (value == null) return 0;
            lock (gate)
            {
                // After the last positive id, start again at 1 and skip the live ones.
                do
                {
                    last = last == int.MaxValue ? 1 : last + 1;
                } while (live.ContainsKey(last));
                live.Add(last, value);
                return last;
            }
        }

        // The object behind a handle; null for 0. An unknown handle is an error.
        public object Get(int id)
        {
            if (id == 0) return null;
            lock (gate)
            {
                object value;
                if (live.TryGetValue(id, out value)) return value;
            }
            throw Invalid(id);
        }

        // The object a member is used on: 0 is no object here.
        public object GetTarget(int id)
        {
            if (id == 0) throw new AgentException(ErrorCode.InvalidHandle, "no object given (handle 0)");
            return Get(id);
        }

        public bool Remove(int id)
        {
            lock (gate)
            {
                return live.Remove(id);
            }
        }

        public int Count
        {
            get
            {
                lock (gate)
                {
                    return live.Count;
                }
            }
        }

        public static AgentException Invalid(int id)
        {
            return new AgentException(ErrorCode.InvalidHandle, "invalid object handle " + id);
        }
    }
}
