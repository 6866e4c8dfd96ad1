// The agent's object handles: positive integers standing for objects the host holds.
// An id is never handed out again while it is live, and a value that was never issued,
// or was freed, is refused rather than trusted.
//
// Handles are unique in the process, not only in one agent: a call that names a domain
// which has gone reaches another agent with the old domain's handles, and none of them
// may name an object there. So every agent takes its numbers, a block at a time, from
// one HandleBank in the default domain.
using System;
using System.Collections.Generic;

namespace Halyard
{
    internal sealed class ObjectTable
    {
        private const int BlockSize = 4096;

        private readonly object gate = new object();
        private readonly Dictionary<int, object> live = new Dictionary<int, object>();
        private int next;  // the next number of the current block
        private int end;   // past the block's last number

        // The array blocks written to the host, whose Object elements are handles here.
        public readonly ArrayBlocks Arrays = new ArrayBlocks();

        // A new handle for `value`; 0 for null. Each call issues its own handle, also
        // for an object that already has one, so that each is freed on its own.
        public int Add(object value)
        {
            if (value == null) return 0;
            lock (gate)
            {
                // Once the bank has gone round (after 2^31 - 1 numbers), skip the live ones.
                int id;
                do
                {
                    if (next == end)
                    {
                        next = HandleBank.Reserve(BlockSize);
                        end = next + BlockSize;
                    }
                    id = next++;
                } while (live.ContainsKey(id));
                live.Add(id, value);
                return id;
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

#if NET
    // Blocks of handle numbers for every agent of the process. Each load context has its
    // own copy of this assembly and its statics, so the counter is a cell of the process's
    // data, of a core library type every copy can read.
    public sealed class HandleBank
    {
        private const string Key = "Halyard.HandleBank";
        private static int[] cell;  // [0]: the last number handed out

        public int Take(int count)
        {
            return Reserve(count);
        }

        internal static int Reserve(int count)
        {
            int[] c = Cell();
            lock (c)
            {
                if (c[0] >= int.MaxValue - count) c[0] = 0;
                int first = c[0] + 1;
                c[0] += count;
                return first;
            }
        }

        private static int[] Cell()
        {
            int[] c = cell;
            if (c != null) return c;
            AppDomain data = AppDomain.CurrentDomain;
            lock (data)
            {
                c = data.GetData(Key) as int[];
                if (c == null)
                {
                    c = new int[1];
                    data.SetData(Key, c);
                }
            }
            cell = c;
            return c;
        }
    }
#else
    // Blocks of handle numbers for every agent of the process. The counter is a static of
    // the default domain: an agent there uses it directly, an agent elsewhere through an
    // instance made there (its calls run there).
    public sealed class HandleBank : MarshalByRefObject
    {
        private static readonly object gate = new object();
        private static int last;  // the last number handed out
        private static HandleBank remote;  // per domain, as every static is

        // The first of `count` numbers no agent has been given since the bank last went
        // round; all of them positive.
        public int Take(int count)
        {
            lock (gate)
            {
                if (last >= int.MaxValue - count) last = 0;
                int first = last + 1;
                last += count;
                return first;
            }
        }

        public override object InitializeLifetimeService()
        {
            return null;
        }

        // Where the default domain cannot be reached (Init then says so), the agent
        // numbers on its own, as the domain's own bank.
        internal static int Reserve(int count)
        {
            if (AppDomain.CurrentDomain.IsDefaultAppDomain()) return Local.Take(count);
            HandleBank bank = remote;
            if (bank == null)
            {
                try
                {
                    Type t = typeof(HandleBank);
                    bank = (HandleBank)AgentDirectory.Root().CreateInstanceAndUnwrap(t.Assembly.FullName, t.FullName);
                }
                catch (Exception)
                {
                    bank = Local;
                }
                remote = bank;
            }
            return bank.Take(count);
        }

        private static readonly HandleBank Local = new HandleBank();
    }
#endif
}
