// The library's vetting of assembly files, as the agent sees it: a file outside the
// global assembly cache reaches the run time only after the run time's own metadata
// verifier has passed it in a child process. The library serves these calls; an agent
// loaded without the library (nothing serves them) loads as the run time does.
using System;
using System.IO;
using System.Runtime.CompilerServices;

namespace Halyard
{
#if NET
    // No file is vetted on .NET yet: the library serves the checks through internal
    // calls, which only Mono has, so an agent there loads as the run time does.
    internal static class Vetting
    {
        public static string Refusal(string file)
        {
            return null;
        }

        public static string LastRefusal()
        {
            return null;
        }

        public static void WatchDomain()
        {
        }
    }
#else
    internal static class Vetting
    {
        private static volatile bool absent;

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string Check(string file);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string TakeRefusal();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Watch(string directory);

        // Null when `file` may be opened (it may also name no file at all), else the
        // refusal: the file and the verifier's first complaint.
        public static string Refusal(string file)
        {
            if (absent) return null;
            try
            {
                return Served(file);
            }
            catch (MissingMethodException)
            {
                absent = true;
                return null;
            }
        }

        // The refusal that the calling thread's last load by name met, if any.
        public static string LastRefusal()
        {
            if (absent) return null;
            try
            {
                return Taken();
            }
            catch (MissingMethodException)
            {
                absent = true;
                return null;
            }
        }

        // The directories this domain resolves assembly names in: names found there are
        // vetted too.
        public static void WatchDomain()
        {
            if (absent) return;
            try
            {
                AppDomain domain = AppDomain.CurrentDomain;
                string baseDir = domain.BaseDirectory;
                if (string.IsNullOrEmpty(baseDir)) return;
                Watched(baseDir);
                string privateBin = domain.SetupInformation.PrivateBinPath;
                if (string.IsNullOrEmpty(privateBin)) return;
                foreach (string part in privateBin.Split(';'))
                    if (part.Length > 0) Watched(Path.Combine(baseDir, part));
            }
            catch (MissingMethodException)
            {
                absent = true;
            }
            catch (Exception)
            {
                // a domain without a readable setup: its names resolve as before
            }
        }

        // Each internal call in a method of its own: an absent one fails when its caller
        // is compiled, where the callers above can catch it.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static string Served(string file)
        {
            return Check(file);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private static string Taken()
        {
            return TakeRefusal();
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private static void Watched(string directory)
        {
            Watch(directory);
        }
    }
#endif
}
