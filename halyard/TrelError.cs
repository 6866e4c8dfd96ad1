// The error object every agent operation returns (null for success). It crosses
// application domains by value, so it holds nothing but a code and a text.
using System;
using System.IO;
using System.Reflection;
#if !NET
using System.Runtime.Remoting;
#endif
using System.Runtime.Serialization;

namespace Halyard
{
    // The codes an operation reports. They reach the host unchanged as status codes, so
    // their values are fixed; docs/agent.md lists them.
    public static class ErrorCode
    {
        public const int Unexpected = 1;
        public const int BadArgument = 2;
        public const int AssemblyNotLoaded = 3;
        public const int TypeNotFound = 4;
        public const int MemberNotFound = 5;
        public const int NoMatchingOverload = 6;
        public const int ConversionFailed = 7;
        public const int InvalidHandle = 8;
        public const int TargetThrew = 9;
        public const int AccessDenied = 10;
        public const int UnknownDomain = 11;
        public const int NotMarshalable = 12;
        public const int DomainUnloaded = 13;
        public const int OutOfMemory = 14;
    }

    [Serializable]
    public class TrelError
    {
        private readonly int code;
        private readonly string text;

        public TrelError(int code, string text)
        {
            this.code = code;
            this.text = text;
        }

        public int GetErrorCode()
        {
            return code;
        }

        public string GetErrorString()
        {
            return text;
        }

        public override string ToString()
        {
            return "error " + code + (text != null ? ": " + text : "");
        }

        // Never throws: reading an exception's message can itself fail (a remote
        // exception whose domain has gone), and the caller has nothing left to catch it.
        public static TrelError TrelErrorFromException(Exception e)
        {
            if (e == null) return null;
            try
            {
                return Classify(e);
            }
            catch (Exception)
            {
                return new TrelError(ErrorCode.Unexpected, "unexpected failure");
            }
        }

        private static TrelError Classify(Exception e)
        {
            AgentException own = e as AgentException;
            if (own != null) return new TrelError(own.Code, own.Message);

            // A host function that failed under the call: its message, however the .NET
            // code between wrapped it (a comparer's failure arrives inside Sort's own).
            HostCallbackException host = HostCallbackException.Within(e);
            if (host != null) return new TrelError(ErrorCode.TargetThrew, host.Message);

            // What the invoked member itself threw arrives wrapped by reflection; a call
            // that could not reach its object, whose domain has gone, is no such throw.
            TargetInvocationException wrapped = e as TargetInvocationException;
            if (wrapped != null && wrapped.InnerException != null)
            {
                Exception inner = wrapped.InnerException;
                if (inner is AppDomainUnloadedException)
                    return new TrelError(ErrorCode.DomainUnloaded, TextOf(inner));
                return new TrelError(ErrorCode.TargetThrew, inner.Message);
            }

            // An unclassified failure names its kind: the message alone may say little.
            int code = CodeOf(e);
            string text = code == ErrorCode.Unexpected ? e.GetType().FullName + ": " + e.Message : TextOf(e);
            return new TrelError(code, text);
        }

        private static string TextOf(Exception e)
        {
            string message = e.Message;
            return string.IsNullOrEmpty(message) ? e.GetType().FullName : message;
        }

        // The code for an exception by its kind; most specific kinds first.
        internal static int CodeOf(Exception e)
        {
            if (e is AppDomainUnloadedException) return ErrorCode.DomainUnloaded;
            if (e is OutOfMemoryException) return ErrorCode.OutOfMemory;
            if (e is FileNotFoundException || e is FileLoadException || e is BadImageFormatException)
                return ErrorCode.AssemblyNotLoaded;
            if (e is TypeLoadException) return ErrorCode.TypeNotFound;
            if (e is MissingMemberException) return ErrorCode.MemberNotFound;
            if (e is AmbiguousMatchException) return ErrorCode.NoMatchingOverload;
            if (e is InvalidCastException || e is FormatException || e is OverflowException)
                return ErrorCode.ConversionFailed;
#if NET
            if (e is SerializationException) return ErrorCode.NotMarshalable;
#else
            if (e is SerializationException || e is RemotingException) return ErrorCode.NotMarshalable;
#endif
            if (e is ArgumentException) return ErrorCode.BadArgument;
            return ErrorCode.Unexpected;
        }
    }

    // A failure the agent itself detects, with the code it stands for. It never leaves
    // an operation: each one turns it into a TrelError.
    [Serializable]
    internal class AgentException : Exception
    {
        public int Code { get; private set; }

        public AgentException(int code, string message) : base(message)
        {
            Code = code;
        }

#if !NET
        // Only remoting carries an exception across; .NET has no formatter for it.
        protected AgentException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            Code = info.GetInt32("Halyard.Code");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Halyard.Code", Code);
        }
#endif
    }
}
